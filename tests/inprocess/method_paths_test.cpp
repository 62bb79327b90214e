// Paths that the methods must not use, since the file the system would reach is not the one the
// caller named (both found by fuzz/call_fuzzer.cpp):
//   - a text that holds the character U+0000, at which the system's file functions end it;
//   - a colon-separated path whose UTF-8, decoded back for the host's conversion, takes more than
//     the 255 characters the host is given (a character that UTF-8 cannot hold is written as the
//     four characters "!BAD"), so that the host converts a cut path;
//   - a colon-separated path whose POSIX form takes more than the 255 characters of the host's
//     answer, which is then cut.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QR.h"
#include "bound_host.h"
#include "temp_dir.h"

namespace {

constexpr int64_t kStaticMethodMessage = 0xC0000;
constexpr int64_t kMemoryDeletionMessage = 0xD0000;
const std::string kKept = "a file of the caller's, not to be touched";

class MethodPaths : public BoundHostTest {
 protected:
  // Sends the call and the memory deletion message; answers whether the method reported
  // success (it handed a result record back).
  bool send(host::Call& call) {
    EXPECT_EQ(QRWndProc(nullptr, kStaticMethodMessage, 0, 0, call.info()), 1);
    const bool reported = !call.addedRecords().empty();
    EXPECT_EQ(QRWndProc(nullptr, kMemoryDeletionMessage, 0, 0, call.info()), 1);
    EXPECT_EQ(host.liveBundleValues(), 0);
    return reported;
  }

  // Every file in the folder, by its name relative to it.
  std::vector<std::string> filesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
      names.push_back(std::filesystem::relative(entry.path(), folder.path()).string());
    }
    return names;
  }

  std::string contentOf(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir folder;
  const std::string kept = folder.write("kept", kKept);
};

TEST_F(MethodPaths, Method0WritesNothingAtThePathBeforeTheZero) {
  std::u32string path = host::textUtf8(kept).text + U'\0' + U"other.png";
  host::Call call(host, 0);
  call.param(host::textUtf8("hello")).param(host::text(path));
  EXPECT_FALSE(send(call));
  EXPECT_EQ(contentOf(kept), kKept);
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
}

TEST_F(MethodPaths, Method0WritesNothingAtAColonPathBeforeTheZero) {
  host.settings().volumes[U"Scratch"] = folder.path();
  host::Call call(host, 0);
  call.param(host::textUtf8("hello")).param(host::text(std::u32string(U"Scratch:kept") + U'\0'));
  EXPECT_FALSE(send(call));
  EXPECT_EQ(contentOf(kept), kKept);
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
}

TEST_F(MethodPaths, Method1UsesNoFolderWithAZeroInIt) {
  // The folder part "FOLDER/kept\0sub/": written, read back and deleted as "FOLDER/kept", the
  // caller's file would be overwritten and then deleted.
  host.settings().libraryPath = host::textUtf8(kept).text + U'\0' + U"sub/library.lbs";
  host::Call call(host, 1);
  call.param(host::textUtf8("hello")).param(host::integer(7));
  EXPECT_FALSE(send(call));
  EXPECT_EQ(contentOf(kept), kKept);
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
  EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Integer);
  EXPECT_FALSE(call.record(2)->changed);
  EXPECT_EQ(host.countEvents("fileOpen") + host.countEvents("fileDelete"), 0u);
}

TEST_F(MethodPaths, Method1StillTakesAZeroAfterTheFolder) {
  // Only the folder part counts: a zero in the file name of the answer is dropped with it.
  host.settings().libraryPath = host::textUtf8(folder.path() + "/library").text + U'\0' + U".lbs";
  host::Call call(host, 1);
  call.param(host::textUtf8("hello")).param(host::empty());
  EXPECT_TRUE(send(call));
  EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Binary);
  EXPECT_TRUE(call.record(2)->changed);
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
}

TEST_F(MethodPaths, Method0WritesNothingWhenTheHostWouldConvertACutPath) {
  // 8 + 100 + 5 = 113 characters and 413 bytes of UTF-8: whole as read. Decoded back for the
  // conversion the path has 413 characters; the host would convert its first 255 and name
  // FOLDER/!BAD...!B, a file in the folder that the caller never named.
  host.settings().volumes[U"Scratch"] = folder.path();
  const std::u32string path = U"Scratch:" + std::u32string(100, U'\U00200000') + U"x.png";
  host::Call call(host, 0);
  call.param(host::textUtf8("hello")).param(host::text(path));
  EXPECT_FALSE(send(call));
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
}

TEST_F(MethodPaths, Method0WritesNothingWhenThePosixFormIsLongerThanTheAnswerHolds) {
  // The volume's folder is longer than its name, so a path of at most 255 characters can have
  // a POSIX form of more: its answer would be cut inside the file name.
  host.settings().volumes[U"Scratch"] = folder.path();
  const size_t nameLength = 260 - folder.path().size() - 1;
  const std::u32string path = U"Scratch:" + std::u32string(nameLength, U'n');
  ASSERT_LE(path.size(), 255u);
  host::Call call(host, 0);
  call.param(host::textUtf8("hello")).param(host::text(path));
  EXPECT_FALSE(send(call));
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
}

TEST_F(MethodPaths, Method1UsesNoTemporaryPathWhosePosixFormIsLongerThanTheAnswerHolds) {
  // Written under the cut POSIX form, the temporary file would be read back and deleted under
  // the whole one, and stay behind.
  host.settings().volumes[U"Scratch"] = folder.path();
  const size_t nameLength = 260 - folder.path().size() - 1 - std::strlen("tempQRimage.png");
  host.settings().libraryPath = U"Scratch:" + std::u32string(nameLength, U'n') + U"/main.lbs";
  host::Call call(host, 1);
  call.param(host::textUtf8("hello")).param(host::integer(7));
  EXPECT_FALSE(send(call));
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
  EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Integer);
}

}  // namespace
