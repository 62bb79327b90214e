// The encode step: a text and the encoding options become a PNG file whose symbol a real QR
// decoder reads back to the same bytes, at the level asked for; no symbol means no file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "QR.h"
#include "png_chunks.h"
#include "png_pixels.h"
#include "process_state.h"
#include "qr_readback.h"
#include "qr_symbol.h"
#include "temp_dir.h"

using namespace testsupport;

namespace {

// Quiet zone on each of the four sides, in modules, so an image side is (modules + 2 * 4) * module
// size: 25 modules at 3 pixels give 33 * 3 = 99.
constexpr int kMarginModules = 4;
// Indexed by the numeric level of the options; the order must match QRecLevel, since the same
// number is cast to it below.
constexpr const char* kLevelNames[] = {"L", "M", "Q", "H"};
const std::string kShortText = "Short text";  // fits a version 1 symbol at every level

struct EncodeResult {
  bool written = false;
  std::string errors;  // what the step wrote to standard error
  // Holds no value when nothing could be read at the path, which is how the failure tests see that
  // no file was made.
  std::optional<Bytes> file;
};

// Runs the step with standard error captured, then reads the file back whatever the step returned,
// so a test can compare the answer with what is really on disk. The text goes in as a C string and
// so ends at its first zero byte.
EncodeResult encodeToFile(const std::string& path, const char* text,
                          const EncodingOptions& options) {
  EncodeResult result;
  result.errors =
      captureStream(stderr, [&] { result.written = encodeToPNG(text, path.c_str(), options); });
  result.file = readFileBytes(path);
  return result;
}

// The image's side in pixels, from its header.
uint32_t imageSide(const Bytes& file) {
  const PngChunks png = parsePngChunks(file);
  // EXPECT rather than ASSERT, because an ASSERT can only return from a void function. Without a
  // usable header the side is 0, which symbolModules turns into a negative count that no expected
  // size equals.
  EXPECT_EQ(png.error, "");
  const PngChunk* ihdr = png.find("IHDR");
  if (ihdr == nullptr) return 0;
  const std::optional<PngHeader> header = parseHeader(*ihdr);
  return header ? header->width : 0;
}

// The symbol's modules a side, from the image's side and the module size.
int symbolModules(const Bytes& file, int moduleSize) {
  // Undoes the margin formula: 99 / 3 - 8 = 25. The division drops a remainder, so a side that is
  // slightly off can still give the right count; the options test therefore compares the side as
  // well.
  return static_cast<int>(imageSide(file)) / moduleSize - 2 * kMarginModules;
}

// Bytes 1 to 255 over and over: every non-zero byte value, most of them not UTF-8.
std::string varyingBytes(size_t count) {
  std::string text(count, '\0');
  // i = 254 gives 255 and i = 255 starts again at 1. Zero must not occur, as c_str() would then
  // pass on a shorter text than the one compared after decoding.
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>(1 + i % 255);
  return text;
}

// ---- read-back ----------------------------------------------------------------------------------

class ReadBack : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(ReadBack, DecoderGetsTheExactBytesAtTheLevel) {
  const auto [text, level] = GetParam();
  TempDir folder;
  const std::string path = folder.file("text.png");
  const EncodeResult result = encodeToFile(path, text.c_str(), {0, level, 3, 72});
  ASSERT_TRUE(result.written);
  EXPECT_EQ(result.errors, "");
  ASSERT_TRUE(result.file.has_value());

  const QrReadBack symbol = readQrCodeFromPng(*result.file);
  ASSERT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, text);
  EXPECT_EQ(symbol.ecLevel, kLevelNames[level]);

  // Version 0: the smallest symbol that holds the bytes, as libqrencode makes it.
  SymbolPtr smallest = encodeSymbol(text, 0, static_cast<QRecLevel>(level));
  // Checked before the width is read, since a null symbol would end the whole test program instead
  // of failing one case.
  ASSERT_NE(smallest, nullptr);
  EXPECT_EQ(symbolModules(*result.file, 3), smallest->width);
}

// Six texts at each of the four levels, 24 cases. The 300 varying bytes are not valid UTF-8, so
// they show that bytes pass through without being converted.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadBack,
    testing::Combine(testing::Values(std::string("Hello, world! 0123456789"),
                                     std::string("https://example.com/path?query=1&b=2"),
                                     std::string("Grüße aus Köln – ½ € ©"),
                                     std::string("日本語のテキスト、QRコード"),
                                     std::string("emoji 🎉🚀 and 𝄞 (four-byte UTF-8)"),
                                     varyingBytes(300)),
                     testing::Range(0, 4)));

// ---- options ------------------------------------------------------------------------------------

struct OptionsCase {
  EncodingOptions options;
  int modules;  // of the symbol
  uint32_t side;
  // Dots per inch divided by 0.0254 with the fraction dropped: 72 gives 2834.6, stored as 2834.
  uint32_t pixelsPerMetre;
};

class OptionsReachTheImage : public testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsReachTheImage, VersionLevelModuleSizeAndDpi) {
  const OptionsCase& c = GetParam();
  TempDir folder;
  const EncodeResult result = encodeToFile(folder.file("o.png"), kShortText.c_str(), c.options);
  ASSERT_TRUE(result.written);
  ASSERT_TRUE(result.file.has_value());
  EXPECT_EQ(imageSide(*result.file), c.side);
  EXPECT_EQ(symbolModules(*result.file, c.options.moduleSize), c.modules);

  const PngChunks png = parsePngChunks(*result.file);
  const PngChunk* phys = png.find("pHYs");
  ASSERT_NE(phys, nullptr);
  const std::optional<PngPhysical> resolution = parsePhysical(*phys);
  ASSERT_TRUE(resolution.has_value());
  EXPECT_EQ(resolution->pixelsPerUnitX, c.pixelsPerMetre);

  // The version 40 case at one pixel a module skips this part; its side, module count and
  // resolution are still checked above.
  if (c.options.moduleSize >= 2) {  // a decoder needs a few pixels a module
    const QrReadBack symbol = readQrCodeFromPng(*result.file);
    ASSERT_TRUE(symbol.found) << symbol.error;
    EXPECT_EQ(symbol.bytes, kShortText);
    EXPECT_EQ(symbol.ecLevel, kLevelNames[c.options.level]);
  }
}

// Each options list is version, level, module size and dpi. A version v has 17 + 4 * v modules, so
// version 5 has 37, and at 7 pixels a module the side is (37 + 8) * 7 = 315.
const OptionsCase kOptionsCases[] = {
    // The default version 2 keeps a short text in 25 modules; version 0 gives 21.
    {{2, 0, 3, 72}, 25, 99, 2834},     {{0, 0, 3, 72}, 21, 87, 2834},
    {{1, 0, 3, 72}, 21, 87, 2834},     {{5, 2, 7, 300}, 37, 315, 11811},
    {{10, 3, 2, 600}, 57, 130, 23622}, {{40, 1, 1, 50}, 177, 185, 1968},
    {{3, 3, 20, 96}, 29, 740, 3779},
};
INSTANTIATE_TEST_SUITE_P(Cases, OptionsReachTheImage, testing::ValuesIn(kOptionsCases));

// The version is a minimum, not a limit: 200 bytes at level H cannot fit 21 modules, so the symbol
// grows instead of the step failing. Only "larger than version 1" is asserted, leaving the exact
// size open.
TEST(EncodeStep, VersionTooSmallForTheTextGivesALargerSymbol) {
  const std::string text = varyingBytes(200);
  TempDir folder;
  const EncodeResult result = encodeToFile(folder.file("big.png"), text.c_str(), {1, 3, 3, 72});
  ASSERT_TRUE(result.written);
  ASSERT_TRUE(result.file.has_value());
  EXPECT_GT(symbolModules(*result.file, 3), symbolWidth(1));
  const QrReadBack symbol = readQrCodeFromPng(*result.file);
  ASSERT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, text);
}

TEST(EncodeStep, OnlyTheBytesBeforeAZeroByteAreEncoded) {
  // The array keeps all eight bytes, including the zero in the middle, but it is passed as a
  // pointer, so only "abc" can be seen as the text.
  const char withZero[] = "abc\0def";
  TempDir folder;
  const EncodeResult cut = encodeToFile(folder.file("cut.png"), withZero, {0, 0, 3, 72});
  const EncodeResult plain = encodeToFile(folder.file("plain.png"), "abc", {0, 0, 3, 72});
  ASSERT_TRUE(cut.written);
  ASSERT_TRUE(cut.file.has_value());
  const QrReadBack symbol = readQrCodeFromPng(*cut.file);
  ASSERT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, "abc");
  // Byte equality also requires that the same text and options give the same file each time, so
  // nothing that varies between runs may enter the PNG.
  EXPECT_EQ(cut.file, plain.file);
}

TEST(EncodeStep, DashWritesThePngToStandardOutput) {
  bool written = false;
  // The path "-" stands for standard output. The captured bytes must be the PNG alone: anything
  // else printed there during the call would break the parsing below.
  const std::string out = captureStream(stdout, [&] {
    written = encodeToPNG(kShortText.c_str(), "-", {2, 1, 4, 72});
  });
  EXPECT_TRUE(written);
  const Bytes png(out.begin(), out.end());
  EXPECT_EQ(parsePngChunks(png).error, "");
  const QrReadBack symbol = readQrCodeFromPng(png);
  ASSERT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, kShortText);
}

TEST(EncodeStep, WriterFailureGivesFalse) {
  TempDir folder;
  // The folder "missing" is never created, so the symbol is made but its file cannot be opened.
  const std::string path = folder.file("missing/x.png");
  const EncodeResult result = encodeToFile(path, kShortText.c_str(), {2, 0, 3, 72});
  EXPECT_FALSE(result.written);
  // rfind with position 0 tests for a prefix, so further lines may follow this message.
  EXPECT_EQ(result.errors.rfind("Failed to create file: " + path + "\n", 0), 0u) << result.errors;
  EXPECT_FALSE(result.file.has_value());
}

// ---- capacity and no symbol ---------------------------------------------------------------------

struct Capacity {
  int level;
  size_t largestText;  // bytes that a version 40 symbol holds in 8-bit byte mode
};

// Both sides of the limit use the same table, so a change to one capacity moves the largest text
// that fits and the first that does not together.
class CapacityEdge : public testing::TestWithParam<Capacity> {};

TEST_P(CapacityEdge, LargestTextFillsVersion40) {
  const Capacity& c = GetParam();
  const std::string text = varyingBytes(c.largestText);
  TempDir folder;
  const EncodeResult result =
      encodeToFile(folder.file("full.png"), text.c_str(), {0, c.level, 3, 72});
  ASSERT_TRUE(result.written);
  ASSERT_TRUE(result.file.has_value());
  // Version 40 has 177 modules; with the margin and 3 pixels a module the side is 555.
  EXPECT_EQ(imageSide(*result.file), (177u + 8u) * 3u);
  const QrReadBack symbol = readQrCodeFromPng(*result.file);
  ASSERT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, text);
  EXPECT_EQ(symbol.ecLevel, kLevelNames[c.level]);
}

TEST_P(CapacityEdge, OneByteMoreGivesNoSymbolAndNoFile) {
  const Capacity& c = GetParam();
  const std::string text = varyingBytes(c.largestText + 1);
  TempDir folder;
  const std::string path = folder.file("none.png");
  const EncodeResult result = encodeToFile(path, text.c_str(), {0, c.level, 3, 72});
  EXPECT_FALSE(result.written);
  // Unlike a writer failure, a text without a symbol is reported by the return value alone.
  EXPECT_EQ(result.errors, "");
  EXPECT_FALSE(fileExists(path));
}

// At level L version 40 has 2956 data bytes, or 23648 bits. The mode and length fields take 4 + 16
// of them, leaving 23628 bits, which hold 2953 whole bytes. The other levels likewise lose three
// bytes.
const Capacity kCapacities[] = {{0, 2953}, {1, 2331}, {2, 1663}, {3, 1273}};
INSTANTIATE_TEST_SUITE_P(Levels, CapacityEdge, testing::ValuesIn(kCapacities));

// No symbol: nothing is created, and a file already at the path keeps its content.
class NoSymbol : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(NoSymbol, LeavesThePathAlone) {
  const auto [text, fileBefore] = GetParam();
  TempDir folder;
  const std::string path = folder.file("keep.png");
  const Bytes content = {'k', 'e', 'e', 'p'};
  if (fileBefore) {
    ASSERT_TRUE(writeFileBytes(path, content));
  }

  const EncodeResult result = encodeToFile(path, text.c_str(), {0, 0, 3, 72});
  EXPECT_FALSE(result.written);
  EXPECT_EQ(result.errors, "");
  if (fileBefore) {
    // Fails for a removed file as well as a changed one, because an empty optional equals no
    // content. This catches a step that opens or truncates the path before it has a symbol.
    EXPECT_EQ(result.file, content);
  } else {
    EXPECT_FALSE(fileExists(path));
  }
}

// The two ways to get no symbol, an empty text and one byte above the level 0 capacity of 2953,
// each with and without a file already there.
INSTANTIATE_TEST_SUITE_P(Texts, NoSymbol,
                         testing::Combine(testing::Values(std::string(), varyingBytes(2954)),
                                          testing::Bool()));

}  // namespace
