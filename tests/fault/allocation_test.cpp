// Every allocation that the component makes, failing in turn through the real code: the readers,
// the value conversion that copies a text, the PNG writer (and libpng's two constructors), and
// both static methods end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QR.h"
#include "bound_host.h"
#include "fault_injection.h"
#include "method_call.h"
#include "process_state.h"
#include "qr_symbol.h"
#include "temp_dir.h"

using namespace faultsupport;
using testsupport::TempDir;

namespace {

using Sizes = std::vector<size_t>;
using MallocBuffer = std::unique_ptr<char, void (*)(void*)>;

constexpr size_t kLongTextWorkBytes = 128040;  // the reader's working buffer
constexpr size_t kPaletteBytes = 6;            // two entries of red, green and blue
// The row buffer and the palette share this line, so the writer tests tell those two failures
// apart by whether an empty file is left behind.
constexpr const char* kAllocationFailed = "Failed to allocate memory.\n";
const std::string kText = "fault \xC3\xA9";  // 8 bytes of UTF-8
// The same text as kText, one element per character: 7 here against 8 bytes there, because U+00E9
// takes two bytes in UTF-8. Change both together.
const std::u32string kTextCharacters = U"fault \u00E9";

// The row buffer of an image of a symbol `width` modules a side at module size 3.
size_t rowBytesAtModuleSize3(int width) { return static_cast<size_t>(((width + 8) * 3 + 7) / 8); }

class AllocationFailure : public BoundHostTest {};

// ---- readers and conversions --------------------------------------------------------------------

TEST_F(AllocationFailure, LongTextReaderGivesNoBufferAndKeepsNothing) {
  host::Call call(host, 0);
  call.param(host::text(kTextCharacters));
  {
    const MallocWatch watch;
    // Declared after the watch, so the buffer is freed while the watch is still in scope.
    const MallocBuffer text(getAsciiParamAsBuffer(call.info(), 1), std::free);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text.get(), kText);
    // Compares order as well as size: the working buffer first, then 8 + 2 = 10 bytes for the
    // result. The extra parentheses keep the preprocessor from splitting the macro's argument at
    // the comma inside the braces.
    EXPECT_EQ(watch.sizes(), (Sizes{kLongTextWorkBytes, kText.size() + 2}));
  }

  struct Case {
    size_t failAt;
    size_t textReads;  // the working buffer comes first: without it the host is not asked
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}}) {
    SCOPED_TRACE(c.failAt);
    // The events of the previous run would otherwise be added to this case's count of text reads.
    host.clearEvents();
    const MallocWatch watch(c.failAt);
    EXPECT_EQ(getAsciiParamAsBuffer(call.info(), 1), nullptr);
    // With failAt 2 the working buffer has already been handed out, so zero live blocks shows that
    // the reader released it on its way out.
    EXPECT_EQ(watch.liveBlocks(), 0u);
    EXPECT_EQ(watch.sizes().size(), c.failAt);  // nothing more asked for after the failure
    EXPECT_EQ(host.countEvents("valueGetText"), c.textReads);
  }
}

TEST_F(AllocationFailure, TextConversionGivesNoBuffer) {
  host::Call call(host, 0);
  call.param(host::text(kTextCharacters));
  EXTfldval value(call.record(1)->value);
  {
    const MallocWatch watch;
    const MallocBuffer text(getString(value), std::free);
    // One request of 8 + 1 = 9 bytes, where the reader above asks for 10. The braces make a vector
    // holding the single element 9, not one of nine zeros.
    EXPECT_EQ(watch.sizes(), Sizes{kText.size() + 1});
  }
  const MallocWatch watch(1);
  EXPECT_EQ(getString(value), nullptr);
  EXPECT_EQ(watch.liveBlocks(), 0u);
}

// ---- writer -------------------------------------------------------------------------------------

struct WriterCase {
  const char* name;
  // Counted from 1 in the order of the writer's own requests; kNoFailure lets them all succeed, so
  // that only libpng's constructor fails.
  size_t failingMalloc;
  LibpngWatch::Failure libpngFailure;
  const char* message;
  bool fileCreated;  // the failure comes after the file was opened: it stays, empty
};

// googletest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class WriterSetUpFailure : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterSetUpFailure, PrintsItsLineReturnsOneAndReleasesEverything) {
  const WriterCase& c = GetParam();
  const testsupport::SymbolPtr symbol = testsupport::encodeSymbol(kText, 1, QR_ECLEVEL_L);
  ASSERT_NE(symbol, nullptr);
  TempDir folder;
  const std::string path = folder.file("symbol.png");
  {
    // A run without failures fixes the numbering that the cases rely on: request 1 is the row
    // buffer and request 2 the palette. For a width of 21 the row takes (29 * 3 + 7) / 8 = 11
    // bytes.
    const MallocWatch watch;
    ASSERT_EQ(writePNG(symbol.get(), path.c_str(), 3, 72), 0);
    EXPECT_EQ(watch.sizes(), (Sizes{rowBytesAtModuleSize3(symbol->width), kPaletteBytes}));
  }
  // The successful run left a complete image; it has to go, or the cases that expect no file would
  // find this one.
  ASSERT_EQ(std::remove(path.c_str()), 0);

  int status = -1;
  int descriptorsBefore = -1;
  int descriptorsAfter = -1;
  // Starts at a value that the checks below reject, as do status and liveStructures, so a result
  // that was never assigned cannot pass.
  size_t liveBlocks = 1;
  int liveStructures = 1;
  const std::string errors = testsupport::captureStream(stderr, [&] {
    // Both counts are taken inside the capture, so a descriptor held by the capture itself would
    // appear in both and cancel out.
    descriptorsBefore = testsupport::openFileDescriptorCount();
    {
      const LibpngWatch libpng(c.libpngFailure);
      const MallocWatch watch(c.failingMalloc);
      status = writePNG(symbol.get(), path.c_str(), 3, 72);
      // Copied out here because both watches end with this block, before the expectations run.
      liveBlocks = watch.liveBlocks();
      liveStructures = libpng.liveStructures();
    }
    descriptorsAfter = testsupport::openFileDescriptorCount();
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(errors, c.message);
  EXPECT_EQ(liveBlocks, 0u);
  EXPECT_EQ(liveStructures, 0);
  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  // An empty optional stands for no file and an empty byte list for a file of length zero, so the
  // two outcomes stay distinct.
  EXPECT_EQ(testsupport::readFileBytes(path),
            c.fileCreated ? std::optional<testsupport::Bytes>(testsupport::Bytes{})
                          : std::nullopt);
}

// The rows follow the writer's steps: the row buffer is requested before the file is opened, the
// two libpng structures and the palette after it.
const WriterCase kWriterCases[] = {
    {"RowBuffer", 1, LibpngWatch::Failure::None, kAllocationFailed, false},
    {"WriteStruct", MallocWatch::kNoFailure, LibpngWatch::Failure::WriteStruct,
     "Failed to initialize PNG writer.\n", true},
    {"InfoStruct", MallocWatch::kNoFailure, LibpngWatch::Failure::InfoStruct,
     "Failed to initialize PNG write.\n", true},
    {"Palette", 2, LibpngWatch::Failure::None, kAllocationFailed, true},
};
INSTANTIATE_TEST_SUITE_P(Failures, WriterSetUpFailure, testing::ValuesIn(kWriterCases),
                         [](const testing::TestParamInfo<WriterCase>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and use only letters and digits.
                           return std::string(info.param.name);
                         });

// ---- static methods -----------------------------------------------------------------------------

class MethodAllocation : public BoundHostTest {
 protected:
  MethodAllocation() { host.settings().libraryPath = utf32(folder.file("library.lbs")); }

  // Widens byte by byte, which is right for ASCII only: a two-byte UTF-8 character would turn into
  // two wrong characters.
  static std::u32string utf32(const std::string& ascii) {
    return std::u32string(ascii.begin(), ascii.end());
  }

  TempDir folder;
};

TEST_F(MethodAllocation, Method0WithEachAllocationFailingInTurn) {
  const std::string path = folder.file("out.png");
  MethodCall call{kFileMethod, {host::text(kTextCharacters), host::text(utf32(path))}};

  const MethodOutcome whole = callStaticMethod(host, call);
  expectNothingLeft(whole);
  ASSERT_TRUE(whole.reportedTrue);
  const size_t rowBytes = rowBytesAtModuleSize3(testsupport::symbolWidth(2));
  // These four requests, in this order, are what failAt counts in the table below.
  EXPECT_EQ(whole.mallocSizes, (Sizes{kLongTextWorkBytes, kText.size() + 2, rowBytes,
                                      kPaletteBytes}));

  struct Case {
    size_t failAt;
    bool reportsTrue;  // false: no text, so nothing further is read or written
    const char* errors;
    bool emptyFileLeft;  // the writer had opened the caller's file
  };
  // In cases 3 and 4 the method still reports true although the writer failed; the line on stderr
  // is the only message of it.
  const Case table[] = {
      {1, false, "", false},
      {2, false, "", false},
      {3, true, kAllocationFailed, false},
      {4, true, kAllocationFailed, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.failAt);
    // Clears what the previous run left, the full image or an empty file. The result is ignored
    // because there may be nothing to remove.
    std::remove(path.c_str());
    call.failingMalloc = c.failAt;
    const MethodOutcome outcome = callStaticMethod(host, call);
    expectNothingLeft(outcome);
    EXPECT_EQ(outcome.reportedTrue, c.reportsTrue);
    EXPECT_EQ(outcome.errors, c.errors);
    // The failing request is counted too, so failAt 3 gives three entries; a fourth would mean
    // that work went on after the failure.
    EXPECT_EQ(outcome.mallocSizes.size(), c.failAt);
    EXPECT_EQ(testsupport::readFileBytes(path),
              c.emptyFileLeft ? std::optional<testsupport::Bytes>(testsupport::Bytes{})
                              : std::nullopt);
  }
}

TEST_F(MethodAllocation, Method1WithEachAllocationFailingInTurn) {
  const host::Value before = host::text(U"kept");
  const std::string temporary = folder.file("tempQRimage.png");
  MethodCall call{kFieldMethod, {host::text(kTextCharacters), before}};

  const MethodOutcome whole = callStaticMethod(host, call);
  expectNothingLeft(whole);
  ASSERT_TRUE(whole.reportedTrue);
  expectTarget(whole, before, true, kText);
  const size_t rowBytes = rowBytesAtModuleSize3(testsupport::symbolWidth(2));
  // The fifth request is the read-back buffer, exactly as long as the bytes stored in the target,
  // with no room for a terminator.
  EXPECT_EQ(whole.mallocSizes, (Sizes{kLongTextWorkBytes, kText.size() + 2, rowBytes,
                                      kPaletteBytes, whole.target.bytes.size()}));

  // The length is asked for before the buffer is requested, so it still appears. Closing,
  // destroying and deleting must follow even though the read is skipped.
  const std::vector<std::string> readBackWithoutRead = {"fileCreate", "fileOpen", "fileLength",
                                                        "fileClose",  "fileDestroy",
                                                        "fileDelete"};
  struct Case {
    size_t failAt;
    bool reportsTrue;
    const char* errors;
    std::vector<std::string> fileServices;
  };
  // In case 4 the host's file services are not used at all, yet the temporary file must be gone,
  // unlike the empty file that the other method leaves at the caller's path.
  const Case table[] = {
      {1, false, "", {}},
      {2, false, "", {}},
      {3, true, kAllocationFailed, {}},
      {4, true, kAllocationFailed, {}},
      {5, true, "", readBackWithoutRead},  // the read-back buffer: nothing read or stored
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.failAt);
    call.failingMalloc = c.failAt;
    const MethodOutcome outcome = callStaticMethod(host, call);
    expectNothingLeft(outcome);
    EXPECT_EQ(outcome.reportedTrue, c.reportsTrue);
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.mallocSizes.size(), c.failAt);
    EXPECT_EQ(outcome.fileServices, c.fileServices);
    // The target started as "kept"; whichever request fails, it must not count as changed.
    expectTarget(outcome, before, false, kText);
    EXPECT_FALSE(testsupport::fileExists(temporary));
  }
}

}  // namespace
