// Static method 1's temporary file at its edges: a POSIX form of the temporary path of 510 bytes
// is used and one of 511 is not, and a file that reads back as zero bytes stores nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "method_call.h"
#include "png_chunks.h"

namespace {

const std::string kTemporaryName = "tempQRimage.png";
constexpr size_t kMaxPosixBytes = 510;
constexpr size_t kFolderChars = 200;  // well within the 240 characters a folder part may take

struct PosixLength {
  size_t bytes;  // of the temporary path, in host form and in the host's POSIX form alike
  bool used;
};

void PrintTo(const PosixLength& c, std::ostream* out) { *out << c.bytes << " bytes"; }

class TemporaryPathLength : public MethodTest, public testing::WithParamInterface<PosixLength> {};

// The host form begins with "/" and holds a ":", so it goes through the host's conversion, which
// answers it unchanged: the POSIX form has as many bytes as the host form, which may take 511.
TEST_P(TemporaryPathLength, Method1UsesAPosixFormOfAtMost510Bytes) {
  const PosixLength& c = GetParam();
  const size_t folderBytes = c.bytes - kTemporaryName.size() - 1;  // without its last "/"
  const std::string folderPath =
      pathOfLength(folder.file("x:y"), kFolderChars, folderBytes, /*lastIsFolder=*/true);
  const std::string temporary = folderPath + "/" + kTemporaryName;
  ASSERT_EQ(temporary.size(), c.bytes);
  host.settings().libraryPath = host::textUtf8(folderPath + "/main.lbs").text;

  host::Call call(host, kFieldMethod);
  call.param(host::textUtf8("posix length")).param(host::integer(7));
  EXPECT_EQ(callMethod(kFieldMethod, call, 2), c.used);
  EXPECT_EQ(methodArgsOf("pathToPosix"), (std::vector<std::vector<std::string>>{{temporary}}));
  EXPECT_TRUE(std::filesystem::is_empty(folderPath));
  EXPECT_EQ(errors, "");
  if (c.used) {
    EXPECT_EQ(methodArgsOf("fileDelete"), (std::vector<std::vector<std::string>>{{temporary}}));
    ASSERT_EQ(call.paramValue(2).kind, host::ValueKind::Binary);
    EXPECT_TRUE(testsupport::parsePngChunks(call.paramValue(2).bytes).signatureValid);
    EXPECT_TRUE(call.record(2)->changed);
  } else {
    EXPECT_EQ(methodFileOperations(), 0u);
    EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Integer);
    EXPECT_FALSE(call.record(2)->changed);
  }
  EXPECT_EQ(host.liveFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TemporaryPathLength,
                         testing::Values(PosixLength{kMaxPosixBytes, true},
                                         PosixLength{kMaxPosixBytes + 1, false}),
                         [](const testing::TestParamInfo<PosixLength>& info) {
                           return std::to_string(info.param.bytes);
                         });

class TemporaryReadBack : public MethodTest {};

// The temporary file is a link to /dev/null: the PNG is written into it, and the file that the
// host opens for the read-back has the length 0. Nothing is read or stored, and the link goes.
TEST_F(TemporaryReadBack, ZeroBytesStoreNothing) {
  host.settings().libraryPath = host::textUtf8(folder.file("main.lbs")).text;
  const std::string temporary = folder.file(kTemporaryName);
  ASSERT_EQ(symlink("/dev/null", temporary.c_str()), 0);

  host::Call call(host, kFieldMethod);
  call.param(host::textUtf8("zero bytes")).param(host::integer(7));
  EXPECT_TRUE(callMethod(kFieldMethod, call, 2));
  EXPECT_EQ(errors, "");
  EXPECT_EQ(methodArgsOf("fileLength").size(), 1u);
  EXPECT_TRUE(methodArgsOf("fileRead").empty());
  EXPECT_TRUE(methodArgsOf("valueSetBinary").empty());
  EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Integer);
  EXPECT_EQ(call.paramValue(2).integer, 7);
  EXPECT_FALSE(call.record(2)->changed);
  struct stat status {};
  EXPECT_NE(lstat(temporary.c_str(), &status), 0);  // the link is deleted
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(host.liveFiles(), 0);
}

}  // namespace
