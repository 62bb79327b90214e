// Writes that fail only when the stream is closed or flushed, through the writer and both static
// methods: libpng writes through the stream's buffer, so the last buffer (for a small image the
// whole image) reaches the file at fclose, or at fflush for standard output. A full device and a
// file size limit are made to fail for real. Then what method 1 removes after a failed write: only
// a file that its writer opened.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "method_call.h"
#include "qr_symbol.h"
#include "writer_messages.h"

using namespace testsupport;

namespace {

const std::string kText = "a write that fails at the close";
const std::string kTemporaryName = "tempQRimage.png";
constexpr int kDpi = 72;
constexpr const char* kFullDevice = "/dev/full";
constexpr const char* kWriteFailed = "Failed to write PNG image.\n";
const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::u32string characters(const std::string& ascii) {
  return std::u32string(ascii.begin(), ascii.end());
}

// The size of a stream's buffer for a file in `folder`: the system's preferred block size.
size_t streamBufferBytes(const std::string& folder) {
  struct stat status {};
  EXPECT_EQ(stat(folder.c_str(), &status), 0) << folder;
  return static_cast<size_t>(status.st_blksize);
}

// Standard output on the full device for the object's life. What the failed flushes leave in the
// stream's buffer is dropped, so that none of it reaches the real standard output afterwards.
class StandardOutputOnFullDevice {
 public:
  StandardOutputOnFullDevice() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int full = open(kFullDevice, O_WRONLY);
    EXPECT_GE(saved_, 0) << std::strerror(errno);
    EXPECT_GE(full, 0) << std::strerror(errno);
    EXPECT_GE(dup2(full, STDOUT_FILENO), 0) << std::strerror(errno);
    close(full);
  }
  ~StandardOutputOnFullDevice() {
    __fpurge(stdout);
    clearerr(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StandardOutputOnFullDevice(const StandardOutputOnFullDevice&) = delete;
  StandardOutputOnFullDevice& operator=(const StandardOutputOnFullDevice&) = delete;

 private:
  int saved_ = -1;
};

// ---- the cases ------------------------------------------------------------------------------

enum class Sink {
  kFullDevice,          // the file is the full device
  kFileSizeLimit,       // the file may take one byte less than the whole image
  kFullStandardOutput,  // the path "-", with standard output on the full device
};

struct CloseCase {
  const char* name;
  int version;
  int moduleSize;
  bool largerThanBuffer;  // the stream hands full buffers to the file before the close
  Sink sink;
  bool libpngLineFirst;  // a full buffer already failed while libpng wrote, not at the close
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

const CloseCase kFileCases[] = {
    {"SmallOnFullDevice", 2, 3, false, Sink::kFullDevice, false},
    {"SmallUnderSizeLimit", 2, 3, false, Sink::kFileSizeLimit, false},
    {"LargeOnFullDevice", 40, 6, true, Sink::kFullDevice, true},
    {"LargeUnderSizeLimit", 40, 6, true, Sink::kFileSizeLimit, false},
};
const CloseCase kStandardOutputCases[] = {
    {"SmallOnFullStandardOutput", 2, 3, false, Sink::kFullStandardOutput, false},
    {"LargeOnFullStandardOutput", 40, 6, true, Sink::kFullStandardOutput, true},
};

std::string caseName(const testing::TestParamInfo<CloseCase>& info) { return info.param.name; }

void expectWriteFailure(const CloseCase& c, const std::string& errors) {
  if (c.libpngLineFirst) {
    expectLibpngErrorThenWriteFailure(errors);
  } else {
    EXPECT_EQ(errors, kWriteFailed);
  }
}

// Runs `body` with the case's sink failing: a file size limit of one byte less than
// `wholeBytes`, or standard output on the full device.
void withSinkFailing(const CloseCase& c, size_t wholeBytes, const std::function<void()>& body) {
  std::unique_ptr<ScopedFileSizeLimit> limit;
  std::unique_ptr<StandardOutputOnFullDevice> fullOutput;
  if (c.sink == Sink::kFileSizeLimit) {
    limit = std::make_unique<ScopedFileSizeLimit>(static_cast<rlim_t>(wholeBytes - 1));
  } else if (c.sink == Sink::kFullStandardOutput) {
    fullOutput = std::make_unique<StandardOutputOnFullDevice>();
  }
  body();
}

// The path that the writer or method 0 gets for the case's sink.
std::string sinkPath(const CloseCase& c, const TempDir& folder) {
  switch (c.sink) {
    case Sink::kFullDevice:
      return kFullDevice;
    case Sink::kFullStandardOutput:
      return "-";
    case Sink::kFileSizeLimit:
      break;
  }
  return folder.file("part.png");
}

// ---- the writer -----------------------------------------------------------------------------

class WriterCloseFailure : public testing::TestWithParam<CloseCase> {};

TEST_P(WriterCloseFailure, ReportsTheWriteFailedAndReleasesEverything) {
  const CloseCase& c = GetParam();
  const SymbolPtr symbol = encodeSymbol(kText, c.version, QR_ECLEVEL_L);
  ASSERT_NE(symbol, nullptr);
  ASSERT_EQ(symbol->width, symbolWidth(c.version));
  TempDir folder;
  const std::string wholePath = folder.file("whole.png");
  ASSERT_EQ(writePNG(symbol.get(), wholePath.c_str(), c.moduleSize, kDpi), 0);
  const std::optional<Bytes> whole = readFileBytes(wholePath);
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->size() > streamBufferBytes(folder.path()), c.largerThanBuffer);

  const std::string path = sinkPath(c, folder);
  int status = -1;
  int descriptorsBefore = -1;
  int descriptorsAfter = -1;
  const std::string errors = captureStream(stderr, [&] {
    descriptorsBefore = openFileDescriptorCount();
    withSinkFailing(c, whole->size(),
                    [&] { status = writePNG(symbol.get(), path.c_str(), c.moduleSize, kDpi); });
    descriptorsAfter = openFileDescriptorCount();
  });
  EXPECT_EQ(status, 1);
  expectWriteFailure(c, errors);
  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  if (c.sink == Sink::kFileSizeLimit) {
    // The part that reached the file stays there, closed.
    const std::optional<Bytes> part = readFileBytes(path);
    ASSERT_TRUE(part.has_value());
    EXPECT_LT(part->size(), whole->size());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, WriterCloseFailure, testing::ValuesIn(kFileCases), caseName);
INSTANTIATE_TEST_SUITE_P(StandardOutput, WriterCloseFailure,
                         testing::ValuesIn(kStandardOutputCases), caseName);

// ---- both static methods --------------------------------------------------------------------

class MethodCloseFailure : public MethodTest, public testing::WithParamInterface<CloseCase> {
 protected:
  MethodCloseFailure() {
    libraryFolder = folder.file("library");
    makeFolder(libraryFolder);
    host.settings().libraryPath = characters(libraryFolder + "/main.lbs");
  }

  // Text, parameter 2, then the case's version, level 0 and module size.
  void addParameters(host::Call& call, host::Value second) {
    const CloseCase& c = GetParam();
    call.param(host::textUtf8(kText)).param(std::move(second));
    call.param(host::integer(c.version)).param(host::integer(0));
    call.param(host::integer(c.moduleSize));
  }

  static constexpr int32_t kParameterCount = 5;

  // The PNG that method 0 writes for the case when nothing fails.
  Bytes wholeImage() {
    const std::string path = folder.file("whole.png");
    host::Call call(host, kFileMethod);
    addParameters(call, host::textUtf8(path));
    EXPECT_TRUE(callMethod(kFileMethod, call, kParameterCount));
    EXPECT_EQ(errors, "");
    return readFileBytes(path).value_or(Bytes());
  }

  std::string libraryFolder;
};

class Method0CloseFailure : public MethodCloseFailure {};

TEST_P(Method0CloseFailure, PrintsThatTheWriteFailed) {
  const CloseCase& c = GetParam();
  const Bytes whole = wholeImage();
  ASSERT_EQ(whole.size() > streamBufferBytes(folder.path()), c.largerThanBuffer);
  const std::string path = sinkPath(c, folder);
  host::Call call(host, kFileMethod);
  addParameters(call, host::textUtf8(path));
  bool report = false;
  withSinkFailing(c, whole.size(),
                  [&] { report = callMethod(kFileMethod, call, kParameterCount); });
  EXPECT_TRUE(report);
  expectWriteFailure(c, errors);
  EXPECT_EQ(host.liveBundleValues(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Method0CloseFailure, testing::ValuesIn(kFileCases), caseName);
INSTANTIATE_TEST_SUITE_P(StandardOutput, Method0CloseFailure,
                         testing::ValuesIn(kStandardOutputCases), caseName);

// Method 1 writes only to its temporary file, never to standard output; the full device is
// reached through a symbolic link of the temporary file's name.
class Method1CloseFailure : public MethodCloseFailure {};

TEST_P(Method1CloseFailure, StoresNothingAndRemovesItsTemporaryFile) {
  const CloseCase& c = GetParam();
  const Bytes whole = wholeImage();
  ASSERT_EQ(whole.size() > streamBufferBytes(libraryFolder), c.largerThanBuffer);
  const std::string temporary = libraryFolder + "/" + kTemporaryName;
  if (c.sink == Sink::kFullDevice) {
    ASSERT_EQ(symlink(kFullDevice, temporary.c_str()), 0);
  }

  const std::u32string before = U"kept";
  host::Call call(host, kFieldMethod);
  addParameters(call, host::text(before));
  bool report = false;
  withSinkFailing(c, whole.size(),
                  [&] { report = callMethod(kFieldMethod, call, kParameterCount); });
  EXPECT_TRUE(report);
  expectWriteFailure(c, errors);
  EXPECT_EQ(methodFileOperations(), 0u);
  EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Character);
  EXPECT_EQ(call.paramValue(2).text, before);
  EXPECT_EQ(call.record(2)->changed, 0);
  struct stat status {};
  EXPECT_NE(lstat(temporary.c_str(), &status), 0);  // neither the file nor the link is left
  EXPECT_EQ(host.liveBundleValues(), 0);
  EXPECT_EQ(host.liveFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Method1CloseFailure, testing::ValuesIn(kFileCases), caseName);

// ---- what method 1 removes ------------------------------------------------------------------

class TemporaryFileRemoval : public MethodTest {
 protected:
  TemporaryFileRemoval() { host.settings().libraryPath = characters(folder.file("main.lbs")); }
};

// A read-only file of the temporary name, in a folder where files can be made: the writer cannot
// open it, so the file is someone else's and stays as it was.
TEST_F(TemporaryFileRemoval, AReadOnlyFileThatTheWriterCouldNotOpenStays) {
  const std::string temporary = folder.file(kTemporaryName);
  ASSERT_TRUE(writeFileBytes(temporary, kEarlier));
  ASSERT_EQ(chmod(temporary.c_str(), 0444), 0);
  // Root's capability to override permission bits is set aside while the method runs.
  const ScopedPermissionsObeyed obeyed;
  const int probe = open(temporary.c_str(), O_WRONLY);
  if (probe >= 0) {
    close(probe);
    GTEST_SKIP() << "permission bits do not bind this process";
  }

  host::Call call(host, kFieldMethod);
  call.param(host::textUtf8(kText)).param(host::text(U"kept"));
  EXPECT_TRUE(callMethod(kFieldMethod, call, 2));
  EXPECT_EQ(errors, "Failed to create file: " + temporary + "\n" + std::strerror(EACCES) + "\n");
  EXPECT_EQ(methodFileOperations(), 0u);
  EXPECT_EQ(call.record(2)->changed, 0);
  EXPECT_EQ(readFileBytes(temporary), kEarlier);
}

}  // namespace
