// Paths that the methods must not use, since the file the system would reach is not the one the
// caller named:
//   - a text that holds the character U+0000, at which the system's file functions end it;
//   - a colon-separated path whose UTF-8, decoded back for the host's conversion, takes more than
//     the 255 characters the host is given (a character that UTF-8 cannot hold is written as the
//     four characters "!BAD"), so that the host converts a cut path;
//   - a colon-separated path whose POSIX form takes more than the 255 characters of the host's
//     answer, which is then cut.
// For each, the method writes no file, reports no success and leaves the caller's file beside it
// as it was.
#include <cstddef>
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
const std::string kTemporaryName = "tempQRimage.png";
// A POSIX form this long is past the 255 characters of the host's answer.
constexpr size_t kLongPosixForm = 260;

class MethodPaths : public BoundHostTest {
 protected:
  // The call's folder: it holds the caller's file "kept" and is the volume "Scratch".
  MethodPaths() { host.settings().volumes[U"Scratch"] = folder.path(); }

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

// Method 0: the path of parameter 2, made from the call's folder.
struct FilePathCase {
  const char* name;
  std::u32string (*path)(const std::string& folder);
};

void PrintTo(const FilePathCase& c, std::ostream* out) { *out << c.name; }

class FilePaths : public MethodPaths, public testing::WithParamInterface<FilePathCase> {};

TEST_P(FilePaths, Method0WritesNothingAndReportsFalse) {
  const std::u32string path = GetParam().path(folder.path());
  ASSERT_LE(path.size(), 255u);  // refused for what it names, not for its length
  host::Call call(host, 0);
  call.param(host::textUtf8("hello")).param(host::text(path));
  EXPECT_FALSE(send(call));
  EXPECT_EQ(contentOf(kept), kKept);
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
}

const FilePathCase kFilePathCases[] = {
    {"ZeroInAPosixPath",
     [](const std::string& folder) {
       return host::textUtf8(folder + "/kept").text + U'\0' + U"other.png";
     }},
    {"ZeroInAColonPath",
     [](const std::string&) { return std::u32string(U"Scratch:kept") + U'\0'; }},
    // 8 + 100 + 5 = 113 characters and 413 bytes of UTF-8: whole as read. Decoded back for the
    // conversion the path has 413 characters; the host would convert its first 255 and name
    // FOLDER/!BAD...!B, a file in the folder that the caller never named.
    {"HostWouldConvertACutPath",
     [](const std::string&) {
       return U"Scratch:" + std::u32string(100, U'\U00200000') + U"x.png";
     }},
    // The volume's folder is longer than its name, so a path of at most 255 characters can have
    // a POSIX form of more: its answer would be cut inside the file name.
    {"PosixFormLongerThanTheAnswerHolds",
     [](const std::string& folder) {
       return U"Scratch:" + std::u32string(kLongPosixForm - folder.size() - 1, U'n');
     }},
};
INSTANTIATE_TEST_SUITE_P(Cases, FilePaths, testing::ValuesIn(kFilePathCases),
                         [](const testing::TestParamInfo<FilePathCase>& info) {
                           return std::string(info.param.name);
                         });

// Method 1: the host's answer to "$clib().$pathname", made from the call's folder.
struct LibraryPathCase {
  const char* name;
  std::u32string (*answer)(const std::string& folder);
  bool stored;  // the method stores the PNG in its target and reports success
};

void PrintTo(const LibraryPathCase& c, std::ostream* out) { *out << c.name; }

class LibraryPaths : public MethodPaths, public testing::WithParamInterface<LibraryPathCase> {};

TEST_P(LibraryPaths, Method1UsesOnlyAWholeTemporaryPath) {
  const LibraryPathCase& c = GetParam();
  host.settings().libraryPath = c.answer(folder.path());
  host::Call call(host, 1);
  call.param(host::textUtf8("hello")).param(host::integer(7));
  EXPECT_EQ(send(call), c.stored);
  EXPECT_EQ(contentOf(kept), kKept);
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"kept"});
  EXPECT_EQ(call.paramValue(2).kind, c.stored ? host::ValueKind::Binary : host::ValueKind::Integer);
  EXPECT_EQ(call.record(2)->changed, c.stored);
  if (!c.stored) {
    EXPECT_EQ(host.countEvents("fileOpen") + host.countEvents("fileDelete"), 0u);
  }
}

const LibraryPathCase kLibraryPathCases[] = {
    // The folder part "FOLDER/kept\0sub/": written, read back and deleted as "FOLDER/kept", the
    // caller's file would be overwritten and then deleted.
    {"ZeroInTheFolderPart",
     [](const std::string& folder) {
       return host::textUtf8(folder + "/kept").text + U'\0' + U"sub/library.lbs";
     },
     false},
    // Only the folder part counts: a zero in the file name of the answer is dropped with it.
    {"ZeroInTheFileName",
     [](const std::string& folder) {
       return host::textUtf8(folder + "/library").text + U'\0' + U".lbs";
     },
     true},
    // Written under the cut POSIX form, the temporary file would be read back and deleted under
    // the whole one, and stay behind.
    {"TemporaryPosixFormLongerThanTheAnswerHolds",
     [](const std::string& folder) {
       const size_t nameLength = kLongPosixForm - folder.size() - 1 - kTemporaryName.size();
       return U"Scratch:" + std::u32string(nameLength, U'n') + U"/main.lbs";
     },
     false},
};
INSTANTIATE_TEST_SUITE_P(Cases, LibraryPaths, testing::ValuesIn(kLibraryPathCases),
                         [](const testing::TestParamInfo<LibraryPathCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
