// Counts that a faulty host answers outside what its request allows (host::BadCount): -1, one
// past the largest, INT32_MAX and 2^32 + 10. complib checks the host's 64-bit count before it
// narrows it and keeps every copy inside its buffers; the component takes a text count outside
// its buffer as no text.
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "complib.h"
#include "method_call.h"
#include "temp_dir.h"

using namespace testsupport;

namespace {

using host::BadCount;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// More than the 10 characters that 2^32 + 10 reads as when cut to 32 bits.
const std::string kTextUtf8 = "a text of more than ten characters";
const std::u32string kText = host::textUtf8(kTextUtf8).text;

struct BadCountCase {
  const char* name;
  BadCount count;
};

const BadCountCase kBadCounts[] = {
    {"-1", BadCount::MinusOne},
    {"max + 1", BadCount::OnePastMax},
    {"INT32_MAX", BadCount::Int32Max},
    {"2^32 + 10", BadCount::Past32Bits},
};

std::u32string charsOf(const strxxx& s) {
  return std::u32string(s.cString(), s.cString() + s.length());
}

// ---- complib ---------------------------------------------------------------------------------

using HostCounts = BoundHostTest;

// The count as the host answered it, held at the 32-bit bounds: a count past 32 bits stays past
// every buffer instead of arriving as its low 32 bits.
TEST_F(HostCounts, GetCharIntoABufferAnswersTheCountHeldAt32Bits) {
  constexpr int32_t kMax = 5;
  const int32_t expected[] = {-1, kMax + 1, kInt32Max, kInt32Max};
  for (size_t i = 0; i < std::size(kBadCounts); ++i) {
    host.faults().textCount = kBadCounts[i].count;
    host::Call call(host, 0);
    call.param(host::text(kText));
    EXTfldval value(call.record(1)->value);
    qchar buffer[kMax];
    int32_t count = 0;
    value.getChar(kMax, buffer, count, false);
    EXPECT_EQ(count, expected[i]) << kBadCounts[i].name;
    EXPECT_EQ(std::u32string(buffer, buffer + kMax), kText.substr(0, kMax)) << kBadCounts[i].name;
  }
}

// The held string keeps what the host copied: nothing for a count below zero, the whole text for
// one past it.
TEST_F(HostCounts, GetCharHeldKeepsOnlyWhatTheHostCopied) {
  const std::u32string expected[] = {U"", kText, kText, kText};
  for (size_t i = 0; i < std::size(kBadCounts); ++i) {
    host.faults().textCount = kBadCounts[i].count;
    host::Call call(host, 0);
    call.param(host::text(kText));
    EXTfldval value(call.record(1)->value);
    EXPECT_EQ(charsOf(value.getChar(false)), expected[i]) << kBadCounts[i].name;
  }
}

// The host's word on a resource's length keeps at most the resource's own characters.
TEST_F(HostCounts, AResourceKeepsAtMostItsOwnCharacters) {
  TempDir bundle;
  bundle.write("Contents/Resources/en.lproj/Localizable.strings",
               "\"COMP_RES_1000\" = \"" + kTextUtf8 + "\";\n");
  const std::string executable = bundle.path() + "/Contents/MacOS/counts";
  const PlatformBundle platformBundle{bundle.path().c_str(), executable.c_str()};
  ASSERT_EQ(__ExtInitialize(&platformBundle), 0);

  const std::u32string expected[] = {U"", kText, kText, kText};
  for (size_t i = 0; i < std::size(kBadCounts); ++i) {
    host.faults().resourceLength = kBadCounts[i].count;
    str255 name;
    EXPECT_TRUE(RESloadString(gInstLib, 1000, name)) << kBadCounts[i].name;
    EXPECT_EQ(charsOf(name), expected[i]) << kBadCounts[i].name;
  }
  __ExtTerminate();
}

// The host's word on a text's length sizes the held string's buffer: a length below zero gives
// an empty buffer and so no text, one past the text leaves room to spare. (A length near 2^31
// would have complib allocate 8 GiB, so the table stops at one past the text.)
TEST_F(HostCounts, GetCharHeldTakesTheTextLengthWithinItsBounds) {
  const BadCountCase lengths[] = {kBadCounts[0], kBadCounts[1]};
  const std::u32string expected[] = {U"", kText};
  for (size_t i = 0; i < std::size(lengths); ++i) {
    host.faults().textLength = lengths[i].count;
    host::Call call(host, 0);
    call.param(host::text(kText));
    EXTfldval value(call.record(1)->value);
    EXPECT_EQ(charsOf(value.getChar(false)), expected[i]) << lengths[i].name;
  }
}

// A conversion whose answered length lies outside the answer never counts as whole: a length
// below zero or past the answer's room is told as a cut. (2^32 + 10 cannot cross the 32-bit
// length field: it arrives as 10, as the host wrote it.)
TEST_F(HostCounts, AConversionLengthOutsideTheAnswerIsACut) {
  const BadCountCase lengths[] = {kBadCounts[0], kBadCounts[1], kBadCounts[2]};
  for (const BadCountCase& c : lengths) {
    host.faults().conversionLength = c.count;
    const CHRconvFromBytes colonPath("Macintosh HD:tmp:x.png", 22);
    const str255 path(colonPath.dataPtr(), colonPath.len());
    str255 answer;
    EXPECT_EQ(ECOconvertHFSToPosix(path, answer), kConversionCut) << c.name;
    EXPECT_LE(answer.length(), str255::kCapacity) << c.name;
  }
}

// ---- the component ----------------------------------------------------------------------------

TEST_F(HostCounts, TheLongTextReaderTakesACountOutsideItsBufferAsNoText) {
  for (const BadCountCase& c : kBadCounts) {
    host.faults().textCount = c.count;
    host::Call call(host, 0);
    call.param(host::text(kText));
    const std::unique_ptr<char, void (*)(void*)> buffer(getAsciiParamAsBuffer(call.info(), 1),
                                                        std::free);
    ASSERT_NE(buffer, nullptr) << c.name;
    EXPECT_EQ(std::string(buffer.get()), "") << c.name;
  }
}

using HostCountsInMethod1 = MethodTest;

// A count outside the answer buffer of "$clib().$pathname" names no folder: method 1 reports
// false without touching a file. The library path is relative to the test's folder, so that the
// answer's first 10 characters would name a folder of its own.
TEST_F(HostCountsInMethod1, AnAnswerCountOutsideTheBufferNamesNoFolder) {
  const ScopedWorkingDirectory inFolder(folder.path());
  makeFolder(folder.file("d"));
  host.settings().libraryPath = U"d/library.lbs";
  for (const BadCountCase& c : kBadCounts) {
    host.faults().textCount = c.count;
    host::Call call(host, kFieldMethod);
    call.param(host::text(kText)).param(host::text(U"target"));
    EXPECT_FALSE(callMethod(kFieldMethod, call, 2)) << c.name;
    EXPECT_EQ(methodFileOperations(), 0u) << c.name;
    EXPECT_EQ(call.paramValue(2).text, U"target") << c.name;
    EXPECT_EQ(call.record(2)->changed, 0) << c.name;
    EXPECT_FALSE(fileExists(folder.file("d/tempQRimage.png"))) << c.name;
    EXPECT_EQ(errors, "") << c.name;
  }
}

// A file length outside what the written file holds, or past 32 bits, stores nothing: a length
// cut to its low 32 bits would store the image's first 10 bytes as if they were the image.
TEST_F(HostCountsInMethod1, AFileLengthOutsideTheFileStoresNothing) {
  host.settings().libraryPath = host::textUtf8(folder.file("library.lbs")).text;
  for (const BadCountCase& c : kBadCounts) {
    host.faults().fileLength = c.count;
    host::Call call(host, kFieldMethod);
    call.param(host::text(kText)).param(host::text(U"target"));
    EXPECT_TRUE(callMethod(kFieldMethod, call, 2)) << c.name;
    EXPECT_EQ(call.paramValue(2).text, U"target") << c.name;
    EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Character) << c.name;
    EXPECT_EQ(call.record(2)->changed, 0) << c.name;
    EXPECT_FALSE(fileExists(folder.file("tempQRimage.png"))) << c.name;
  }
}

}  // namespace
