// Files that cannot be written or that the host will not handle, through both static methods: a
// full disk while the PNG is written, destinations where no file can be created, and a host that
// fails its file operations one at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bound_host.h"
#include "method_call.h"
#include "png_chunks.h"
#include "process_state.h"
#include "temp_dir.h"
#include "writer_messages.h"

using namespace faultsupport;
using testsupport::TempDir;

namespace {

using Services = std::vector<std::string>;

const std::u32string kText = U"file faults";
constexpr const char* kTemporaryName = "tempQRimage.png";
// A version 40 symbol at module size 20, the largest image: many times the file size limit and
// the stream's buffer, so that libpng's own writes fail.
constexpr rlim_t kFileSizeLimit = 1000;

std::u32string utf32(const std::string& ascii) {
  return std::u32string(ascii.begin(), ascii.end());
}

// Text, then parameter 2, then version 40, level 0, module size 20.
std::vector<host::Value> largestImageParams(host::Value second) {
  return {host::text(kText), std::move(second), host::integer(40), host::integer(0),
          host::integer(20)};
}

class FileFaults : public BoundHostTest {
 protected:
  void useLibraryFolder(const std::string& folderPath) {
    host.settings().libraryPath = utf32(folderPath + "/library.lbs");
  }

  TempDir folder;
};

// ---- full disk ----------------------------------------------------------------------------------

struct FullDiskCase {
  const char* name;
  bool fileSizeLimited;  // otherwise the path is the full device
  bool partFileLeft;     // the writer closes what it wrote and leaves it at the caller's path
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class Method0FullDisk : public FileFaults,
                        public testing::WithParamInterface<FullDiskCase> {};

TEST_P(Method0FullDisk, ReportsTheLibpngFailureAndLeavesNothingOpen) {
  const FullDiskCase& c = GetParam();
  const std::string path = c.fileSizeLimited ? folder.file("out.png") : "/dev/full";
  MethodOutcome outcome;
  {
    std::unique_ptr<testsupport::ScopedFileSizeLimit> limit;
    if (c.fileSizeLimited) {
      limit = std::make_unique<testsupport::ScopedFileSizeLimit>(kFileSizeLimit);
    }
    outcome = callStaticMethod(host, {kFileMethod, largestImageParams(host::text(utf32(path)))});
  }
  expectNothingLeft(outcome);
  EXPECT_TRUE(outcome.reportedTrue);
  testsupport::expectLibpngErrorThenWriteFailure(outcome.errors);
  if (c.partFileLeft) {
    const std::optional<testsupport::Bytes> part = testsupport::readFileBytes(path);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->size(), kFileSizeLimit);
    EXPECT_TRUE(testsupport::parsePngChunks(*part).signatureValid);
  }
}

const FullDiskCase kFullDiskCases[] = {
    {"FullDevice", false, false},
    {"FileSizeLimit", true, true},
};
INSTANTIATE_TEST_SUITE_P(Disks, Method0FullDisk, testing::ValuesIn(kFullDiskCases),
                         [](const testing::TestParamInfo<FullDiskCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FileFaults, Method1FullDiskStoresNothingAndLeavesNoTemporaryFile) {
  useLibraryFolder(folder.path());
  const host::Value before = host::text(U"kept");
  MethodOutcome outcome;
  {
    const testsupport::ScopedFileSizeLimit limit(kFileSizeLimit);
    outcome = callStaticMethod(host, {kFieldMethod, largestImageParams(before)});
  }
  expectNothingLeft(outcome);
  EXPECT_TRUE(outcome.reportedTrue);
  testsupport::expectLibpngErrorThenWriteFailure(outcome.errors);
  EXPECT_EQ(outcome.fileServices, Services{});
  expectTarget(outcome, before, false, "");
  EXPECT_FALSE(testsupport::fileExists(folder.file(kTemporaryName)));
}

// What method 1 removes after a failed write is only its own temporary file: a folder in its
// place stays, and without a symbol the writer never runs and an earlier file stays as it was.
TEST_F(FileFaults, Method1RemovesNothingButAFileItsWriterLeft) {
  useLibraryFolder(folder.path());
  const std::string temporary = folder.file(kTemporaryName);
  const host::Value before = host::text(U"kept");

  ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
  const MethodOutcome onFolder =
      callStaticMethod(host, {kFieldMethod, {host::text(kText), before}});
  expectNothingLeft(onFolder);
  EXPECT_EQ(onFolder.errors,
            "Failed to create file: " + temporary + "\n" + std::strerror(EISDIR) + "\n");
  expectTarget(onFolder, before, false, "");
  struct stat status {};
  EXPECT_EQ(stat(temporary.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  ASSERT_EQ(rmdir(temporary.c_str()), 0);

  const testsupport::Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  ASSERT_TRUE(testsupport::writeFileBytes(temporary, earlier));
  const MethodOutcome noSymbol = callStaticMethod(host, {kFieldMethod, {host::empty(), before}});
  expectNothingLeft(noSymbol);
  EXPECT_TRUE(noSymbol.reportedTrue);
  EXPECT_EQ(noSymbol.errors, "");
  EXPECT_EQ(noSymbol.fileServices, Services{});
  expectTarget(noSymbol, before, false, "");
  EXPECT_EQ(testsupport::readFileBytes(temporary), earlier);
}

// ---- destinations where no file can be created --------------------------------------------------

struct UnwritableCase {
  const char* name;
  // Makes the folder in the test's folder and answers its path.
  std::string (*makeFolder)(const TempDir& base);
  int error;            // errno of the writer's failed open
  bool permissionBits;  // the folder's mode bits refuse the file
};

void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }

class UnwritableFolder : public FileFaults,
                         public testing::WithParamInterface<UnwritableCase> {};

// Writes nothing, prints the writer's open failure and leaves everything as it was.
TEST_P(UnwritableFolder, BothMethodsReportTheWriterFailureAndCreateNothing) {
  const UnwritableCase& c = GetParam();
  const std::string target = c.makeFolder(folder);
  // Root's capability to override permission bits is set aside while the methods run, so that
  // a folder of mode 0555 refuses new files as it does for anyone else.
  const testsupport::ScopedPermissionsObeyed obeyed;
  if (c.permissionBits) {
    const std::string probe = target + "/probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      close(fd);
      unlink(probe.c_str());
      GTEST_SKIP() << "a file could be made in " << target << " (mode 0555) with root's override "
                   << "set aside: permission bits do not bind this process";
    }
  }

  const std::string path = target + "/out.png";
  const MethodOutcome toFile =
      callStaticMethod(host, {kFileMethod, {host::text(kText), host::text(utf32(path))}});
  expectNothingLeft(toFile);
  EXPECT_TRUE(toFile.reportedTrue);
  EXPECT_EQ(toFile.errors,
            "Failed to create file: " + path + "\n" + std::strerror(c.error) + "\n");
  EXPECT_FALSE(testsupport::fileExists(path));

  useLibraryFolder(target);
  const std::string temporary = target + "/" + kTemporaryName;
  const host::Value before = host::text(U"kept");
  const MethodOutcome toField =
      callStaticMethod(host, {kFieldMethod, {host::text(kText), before}});
  expectNothingLeft(toField);
  EXPECT_TRUE(toField.reportedTrue);
  EXPECT_EQ(toField.errors,
            "Failed to create file: " + temporary + "\n" + std::strerror(c.error) + "\n");
  EXPECT_EQ(toField.fileServices, Services{});
  expectTarget(toField, before, false, "");
  EXPECT_FALSE(testsupport::fileExists(temporary));
}

const UnwritableCase kUnwritableCases[] = {
    {"ReadOnlyFolder",
     [](const TempDir& base) {
       const std::string path = base.file("read-only");
       if (mkdir(path.c_str(), 0555) != 0) ADD_FAILURE() << std::strerror(errno);
       return path;
     },
     EACCES, true},
    {"FileWhereAFolderIsExpected",
     [](const TempDir& base) {
       const std::string path = base.file("plain");
       EXPECT_TRUE(testsupport::writeFileBytes(path, {1, 2, 3}));
       return path;
     },
     ENOTDIR, false},
    {"MissingFolder", [](const TempDir& base) { return base.file("missing"); }, ENOENT, false},
};
INSTANTIATE_TEST_SUITE_P(Folders, UnwritableFolder, testing::ValuesIn(kUnwritableCases),
                         [](const testing::TestParamInfo<UnwritableCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- host file operations failing ---------------------------------------------------------------

struct HostFileCase {
  const char* name;
  bool host::Faults::*fault;  // null: the host does all it is asked
  Services services;
  bool stored;
  bool temporaryLeft;  // the host did not delete it; the component does not examine the answer
};

void PrintTo(const HostFileCase& c, std::ostream* out) { *out << c.name; }

class HostFileFailure : public FileFaults,
                        public testing::WithParamInterface<HostFileCase> {};

TEST_P(HostFileFailure, Method1StoresOnlyAWholeReadAndAlwaysAsksForTheDelete) {
  const HostFileCase& c = GetParam();
  useLibraryFolder(folder.path());
  if (c.fault != nullptr) host.faults().*c.fault = true;
  const host::Value before = host::text(U"kept");
  const MethodOutcome outcome =
      callStaticMethod(host, {kFieldMethod, {host::text(kText), before}});
  expectNothingLeft(outcome);
  EXPECT_TRUE(outcome.reportedTrue);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.fileServices, c.services);
  expectTarget(outcome, before, c.stored, "file faults");
  EXPECT_EQ(testsupport::fileExists(folder.file(kTemporaryName)), c.temporaryLeft);
}

const Services kWithoutRead = {"fileCreate", "fileOpen",    "fileLength",
                               "fileClose",  "fileDestroy", "fileDelete"};
const Services kWithRead = {"fileCreate", "fileOpen",    "fileLength", "fileRead",
                            "fileClose",  "fileDestroy", "fileDelete"};
const HostFileCase kHostFileCases[] = {
    {"None", nullptr, kWithRead, true, false},
    {"OpenFails", &host::Faults::openFails, kWithoutRead, false, false},
    {"ReadFails", &host::Faults::readFails, kWithRead, false, false},
    {"DeleteFails", &host::Faults::deleteFails, kWithRead, true, true},
};
INSTANTIATE_TEST_SUITE_P(Faults, HostFileFailure, testing::ValuesIn(kHostFileCases),
                         [](const testing::TestParamInfo<HostFileCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
