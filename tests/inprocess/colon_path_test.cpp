// A colon-separated path whose UTF-8, decoded back for the host's conversion, takes more than the
// 255 characters the host is given (a character that UTF-8 cannot hold is written as the four
// characters "!BAD"): the host would convert a cut path, so method 0 writes nothing. The volume's
// name is longer than the folder it maps to, so that the POSIX form of the cut path fits in the
// host's answer and only the count of characters given to the host can refuse it.
#include <filesystem>
#include <string>

#include "method_call.h"

namespace {

constexpr size_t kHostChars = 255;  // what the host's conversion is given
constexpr size_t kReadBytes = 511;  // method 0 reads its path into this many bytes
constexpr size_t kBadBytes = 4;     // "!BAD", for a character beyond U+1FFFFF
constexpr char32_t kBeyondUtf8 = U'\U00200000';
constexpr size_t kBeyondCount = 60;

class ColonPath : public MethodTest {};

TEST_F(ColonPath, Method0WritesNothingWhenTheHostWouldGetOnlyPartOfThePath) {
  const std::u32string volume(folder.path().size() + 10, U'V');
  host.settings().volumes[volume] = folder.path();
  const std::u32string tail = U".png";
  const std::u32string path = volume + U":" + std::u32string(kBeyondCount, kBeyondUtf8) + tail;
  const size_t bytes = volume.size() + 1 + kBeyondCount * kBadBytes + tail.size();
  // Whole as read, more characters than the host is given once decoded, and the POSIX form of
  // what the host would be given (the folder, "/", the rest of its 255 characters) fits.
  ASSERT_LE(path.size(), kHostChars);
  ASSERT_LE(bytes, kReadBytes);
  ASSERT_GT(bytes, kHostChars);
  ASSERT_LE(folder.path().size() + 1 + (kHostChars - volume.size() - 1), kHostChars);

  host::Call call(host, kFileMethod);
  call.param(host::textUtf8("colon")).param(host::text(path));
  EXPECT_FALSE(callMethod(kFileMethod, call, 2));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  EXPECT_EQ(errors, "");
}

}  // namespace
