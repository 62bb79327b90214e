// The PNG writer, checked from the outside: the file parsed chunk by chunk, the image data
// inflated with zlib and decoded with libpng, pixels compared with the symbol's modules, and
// the failure messages on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "QR.h"
#include "png_chunks.h"
#include "png_pixels.h"
#include "process_state.h"
#include "qr_symbol.h"
#include "temp_dir.h"
#include "writer_messages.h"

using namespace testsupport;

namespace {

// Quiet zone on each side of the symbol, in modules. Only expectImageShowsSymbol reads it; the row
// tests below write the 4 out in their own numbers, so a change here has to be carried into them
// too.
constexpr int kMarginModules = 4;
constexpr int kDpi = 72;
constexpr const char* kShortText = "QR image";                // fits version 1 at every level
// The order sets the meaning of every stored bit: index 0 is black and index 1 is white, so a dark
// pixel is a 0 bit and a light one a 1 bit.
const Bytes kPalette = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};  // black, white
// One alpha value for each palette entry, in palette order.
const Bytes kOpaqueAlphas = {0xFF, 0xFF};
// Eight light pixels in one byte, since light is index 1.
constexpr uint8_t kAllLight = 0xFF;

// A symbol of exactly `version`: a short text fits every version.
SymbolPtr symbolOfVersion(int version) {
  SymbolPtr symbol = encodeSymbol(kShortText, version, QR_ECLEVEL_L);
  // A function that returns a value cannot use ASSERT_NE, so it throws; googletest reports the
  // exception as a failure of the running test, and no caller goes on with a null symbol.
  if (symbol == nullptr) throw std::runtime_error("libqrencode gave no symbol");
  // Guards the sizes that the tests have written out: version 1 must be 21 modules wide and
  // version 40 must be 177, or every expected side and byte position would be off.
  EXPECT_EQ(symbol->width, symbolWidth(version));
  return symbol;
}

struct WriteResult {
  // Neither 0 for success nor 1 for failure, so a call that never ran cannot pass for either.
  int status = -1;
  std::string errors;  // what the call wrote to standard error
  Bytes file;
};

// Writes the symbol into a file of `folder` and reads the file back.
WriteResult writeToFile(const TempDir& folder, const QRcode& symbol, int moduleSize,
                        int dpi = kDpi) {
  // The name is the same on each call, so a second call in one folder writes over the first file.
  // The stream tests use this to rewrite an existing file.
  const std::string path = folder.file("symbol.png");
  WriteResult result;
  result.errors = captureStream(
      stderr, [&] { result.status = writePNG(&symbol, path.c_str(), moduleSize, dpi); });
  std::optional<Bytes> bytes = readFileBytes(path);
  // A missing file fails the test here but does not stop it: the result then carries an empty
  // `file`, which the chunk checks of the callers reject.
  EXPECT_TRUE(bytes.has_value()) << path;
  if (bytes) result.file = std::move(*bytes);
  return result;
}

// An image decoded twice: by libpng, and by this suite's own unfiltering, which also gives the
// bits after the last pixel of each row.
struct Image {
  DecodedPng decoded;
  // Rows without their filter byte but with the bits that pad the last byte, which a comparison
  // limited to the image's width would not see.
  std::vector<Bytes> stored;
};

// Decodes a PNG file, asserting that libpng read the whole image without complaint.
Image decodeImage(const Bytes& file) {
  Image image;
  image.decoded = decodePng(file);
  EXPECT_EQ(image.decoded.error, "");
  EXPECT_TRUE(image.decoded.warnings.empty());
  EXPECT_EQ(image.decoded.rows.size(), image.decoded.height);
  // A second decoding that does not go through libpng's reader. If it fails, `stored` stays empty
  // and the callers' ASSERT on the number of rows stops them before they index it.
  std::optional<std::vector<Bytes>> stored = storedRows(parsePngChunks(file));
  EXPECT_TRUE(stored.has_value());
  if (stored) image.stored = std::move(*stored);
  return image;
}

Image writeAndDecode(const QRcode& symbol, int moduleSize) {
  TempDir folder;
  const WriteResult written = writeToFile(folder, symbol, moduleSize);
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.errors, "");
  return decodeImage(written.file);
}

// PNG packs one-bit pixels from the high bit down, so the leftmost pixel of a byte is bit 7.
// Column 12 is in byte 1, shifted right by 7 - 4 = 3.
int bitAt(const Bytes& row, size_t column) { return (row[column / 8] >> (7 - column % 8)) & 1; }

Bytes repeated(size_t count, uint8_t byte) { return Bytes(count, byte); }

// The range is not checked: from + count must not exceed the size of `bytes`.
Bytes slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// ---- chunks -------------------------------------------------------------------------------------

struct ImageSize {
  int version;
  int moduleSize;
  uint32_t side;
  // Bytes of packed pixels in one row, without the filter byte that precedes them in the image
  // data.
  size_t rowBytes;
};

class ChunkLayout : public testing::TestWithParam<ImageSize> {};

// Checks the file from its chunk order down to the length of the inflated data. The early
// assertions stop the test before a damaged file is indexed by position.
TEST_P(ChunkLayout, HoldsExactlyTheHeaderPaletteTransparencyResolutionDataAndEnd) {
  const ImageSize& size = GetParam();
  SymbolPtr symbol = symbolOfVersion(size.version);
  TempDir folder;
  const WriteResult written = writeToFile(folder, *symbol, size.moduleSize);
  ASSERT_EQ(written.status, 0);
  EXPECT_EQ(written.errors, "");

  const PngChunks png = parsePngChunks(written.file);
  ASSERT_TRUE(png.signatureValid);
  ASSERT_EQ(png.error, "");
  for (const PngChunk& chunk : png.chunks) EXPECT_TRUE(chunk.crcValid) << chunk.type;

  // IHDR PLTE tRNS pHYs, one or more IDAT, IEND: no other chunk.
  std::vector<std::string> types = png.types();
  // Four leading chunks, at least one IDAT and IEND make six. The assertion also covers the fixed
  // indexes 0 to 2 and the range of four types used below.
  ASSERT_GE(types.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
            (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "pHYs"}));
  // Starts after the four fixed chunks and leaves out the last one. How many IDAT chunks there are
  // depends on how libpng splits the data, so the number is not fixed.
  for (size_t i = 4; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << i;
  EXPECT_EQ(types.back(), "IEND");
  EXPECT_TRUE(png.chunks.back().data.empty());

  const std::optional<PngHeader> header = parseHeader(png.chunks[0]);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->width, size.side);
  EXPECT_EQ(header->height, size.side);
  EXPECT_EQ(header->bitDepth, 1);
  // Colour type 3 means that pixels are palette indexes; with a bit depth of 1, eight of them
  // share a byte.
  EXPECT_EQ(header->colourType, 3);
  EXPECT_EQ(header->compressionMethod, 0);
  EXPECT_EQ(header->filterMethod, 0);
  EXPECT_EQ(header->interlaceMethod, 0);
  EXPECT_EQ(png.chunks[1].data, kPalette);
  EXPECT_EQ(png.chunks[2].data, kOpaqueAlphas);

  // Exactly `side` rows of one filter byte and rowBytes bytes.
  const std::optional<Bytes> imageData = inflateImageData(png);
  ASSERT_TRUE(imageData.has_value());
  // For version 1 at module size 3 this is 87 * (1 + 11) = 1044 bytes.
  EXPECT_EQ(imageData->size(), size.side * (1 + size.rowBytes));

  const DecodedPng image = decodePng(written.file);
  EXPECT_EQ(image.error, "");
  EXPECT_TRUE(image.warnings.empty());
  EXPECT_EQ(image.rowBytes, size.rowBytes);
  EXPECT_EQ(image.rows.size(), size.side);
}

// side = (width + 8) * module size; rows of (side + 7) / 8 bytes.
const ImageSize kImageSizes[] = {
    {1, 3, 87, 11},  {1, 1, 29, 4},    {40, 1, 185, 24}, {2, 3, 99, 13},
    {1, 8, 232, 29}, {1, 16, 464, 58}, {1, 20, 580, 73}, {40, 20, 3700, 463},
};
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkLayout, testing::ValuesIn(kImageSizes));

struct Resolution {
  int dpi;
  uint32_t pixelsPerMetre;
  // The same number as `pixelsPerMetre`, written by hand in big-endian order, so that the raw
  // bytes are checked apart from parsePhysical.
  Bytes fourBytes;
};

class ResolutionChunk : public testing::TestWithParam<Resolution> {};

TEST_P(ResolutionChunk, RecordsTruncatedPixelsPerMetreOnBothAxes) {
  const Resolution& resolution = GetParam();
  SymbolPtr symbol = symbolOfVersion(1);
  TempDir folder;
  const WriteResult written = writeToFile(folder, *symbol, 3, resolution.dpi);
  ASSERT_EQ(written.status, 0);
  const PngChunks png = parsePngChunks(written.file);
  const PngChunk* phys = png.find("pHYs");
  ASSERT_NE(phys, nullptr);
  EXPECT_TRUE(phys->crcValid);

  Bytes expected = resolution.fourBytes;
  // The chunk holds the horizontal value, then the vertical one, then the unit byte: nine bytes in
  // all.
  expected.insert(expected.end(), resolution.fourBytes.begin(), resolution.fourBytes.end());
  expected.push_back(1);  // unit: metre
  EXPECT_EQ(phys->data, expected);
  const std::optional<PngPhysical> fields = parsePhysical(*phys);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->pixelsPerUnitX, resolution.pixelsPerMetre);
  EXPECT_EQ(fields->pixelsPerUnitY, resolution.pixelsPerMetre);
}

// 72 dpi is 72 * 5000 / 127 = 2834.6 pixels per metre, recorded as 2834. The rows for 50, 72, 96
// and 150 have a fraction of one half or more, so rounding to the nearest number would fail them;
// 300 and 600 come out the same either way.
const Resolution kResolutions[] = {
    {50, 1968, {0x00, 0x00, 0x07, 0xB0}},   {72, 2834, {0x00, 0x00, 0x0B, 0x12}},
    {96, 3779, {0x00, 0x00, 0x0E, 0xC3}},   {150, 5905, {0x00, 0x00, 0x17, 0x11}},
    {300, 11811, {0x00, 0x00, 0x2E, 0x23}}, {600, 23622, {0x00, 0x00, 0x5C, 0x46}},
};
INSTANTIATE_TEST_SUITE_P(Table, ResolutionChunk, testing::ValuesIn(kResolutions));

// ---- pixels -------------------------------------------------------------------------------------

// Every pixel of the image against the symbol: light in the 4-module margin, otherwise dark
// exactly where the module is dark, in both decodings; every bit after the last pixel of a row
// light.
void expectImageShowsSymbol(const Image& image, const QRcode& symbol, int moduleSize) {
  const uint32_t side = static_cast<uint32_t>((symbol.width + 2 * kMarginModules) * moduleSize);
  // The row length rounded up to whole bytes: 87 pixels give 88 bits, so one bit of padding is
  // checked as well.
  const size_t rowBits = (side + 7) / 8 * 8;
  // These sizes must hold before the loop indexes any row. A failed ASSERT returns from this
  // function only, and the calling test carries on.
  ASSERT_EQ(image.decoded.width, side);
  ASSERT_EQ(image.decoded.height, side);
  ASSERT_EQ(image.decoded.rows.size(), side);
  ASSERT_EQ(image.stored.size(), side);
  const int first = kMarginModules * moduleSize;
  // One past the last symbol pixel. Version 1 at module size 3 covers the pixels 12 to 74: first
  // is 12 and end is 12 + 21 * 3 = 75.
  const int end = first + symbol.width * moduleSize;
  int wrongPixels = 0;
  std::string firstWrong;
  for (uint32_t y = 0; y < side; ++y) {
    ASSERT_EQ(image.stored[y].size() * 8, rowBits);
    for (uint32_t x = 0; x < rowBits; ++x) {
      const int px = static_cast<int>(x);
      const int py = static_cast<int>(y);
      const bool inSymbol = px >= first && px < end && py >= first && py < end;
      // The && keeps margin pixels away from moduleIsDark. Without it, integer division would turn
      // pixel 11 at module size 3 into (11 - 12) / 3 = 0 and take it for part of module 0.
      const bool dark =
          inSymbol && moduleIsDark(symbol, (px - first) / moduleSize, (py - first) / moduleSize);
      const int expected = dark ? 0 : 1;  // palette index
      // The stored bits are compared over the whole padded row, libpng's samples only up to
      // `side`, because the padding is not part of the decoded image.
      const bool wrong = bitAt(image.stored[y], x) != expected ||
                         (x < side && image.decoded.sample(x, y) != expected);
      // Wrong pixels are counted and only the first position is kept. An expectation for each
      // pixel could print millions of messages for the largest image, which has 3700 * 3700
      // pixels.
      if (wrong && wrongPixels++ == 0) firstWrong = std::to_string(x) + "," + std::to_string(y);
    }
  }
  EXPECT_EQ(wrongPixels, 0) << "first wrong pixel at " << firstWrong;
}

class PixelsShowModules : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PixelsShowModules, MarginAndEveryModuleSquare) {
  const auto [version, moduleSize] = GetParam();
  SymbolPtr symbol = symbolOfVersion(version);
  const Image image = writeAndDecode(*symbol, moduleSize);
  EXPECT_EQ(image.decoded.palette.size(), 2u);
  expectImageShowsSymbol(image, *symbol, moduleSize);
}

// Range leaves out its upper end, so module sizes 1 to 20 run for both versions, 40 cases
// together.
INSTANTIATE_TEST_SUITE_P(EveryModuleSize, PixelsShowModules,
                         testing::Combine(testing::Values(1, 7), testing::Range(1, 21)));
INSTANTIATE_TEST_SUITE_P(LargestVersion, PixelsShowModules,
                         testing::Combine(testing::Values(40), testing::Values(1, 2, 3, 8, 20)));

// The symbols are built by hand and are not readable QR codes; the writer needs only a width and
// the module bytes. Two symbols that agree in bit 0 alone must give the same image.
TEST(WriterPixels, ReadsOnlyBitZeroOfEachModuleByte) {
  // Module bytes whose other bits vary freely; only bit 0 decides dark or light.
  constexpr int kWidth = 21;
  std::vector<unsigned char> modules(kWidth * kWidth);
  for (size_t i = 0; i < modules.size(); ++i)
    modules[i] = static_cast<unsigned char>(i * 37 + i / 7);
  std::vector<unsigned char> flipped(modules);
  // For example 37, which is 0x25, becomes 0xDB and is still odd.
  for (unsigned char& m : flipped) m ^= 0xFE;  // same bit 0, every other bit inverted

  // The struct only points at the vector's memory, so the vector must outlive it, and it must not
  // be handed to libqrencode to be freed.
  QRcode symbol{1, kWidth, modules.data()};
  QRcode flippedSymbol{1, kWidth, flipped.data()};
  const Image image = writeAndDecode(symbol, 2);
  expectImageShowsSymbol(image, symbol, 2);
  EXPECT_EQ(writeAndDecode(flippedSymbol, 2).stored, image.stored);
}

// Version 1 at module size 3: 87 pixels, 11 bytes a row, the first module at byte 1, bit 3.
TEST(WriterPixels, Version1ModuleSize3RowBytes) {
  SymbolPtr symbol = symbolOfVersion(1);
  const Image written = writeAndDecode(*symbol, 3);
  ASSERT_EQ(written.stored.size(), 87u);
  ASSERT_EQ(written.decoded.rowBytes, 11u);
  // The top margin is 4 * 3 = 12 rows. The 21 modules take 63 more, so the bottom margin begins at
  // row 75.
  for (int y = 0; y < 12; ++y) EXPECT_EQ(written.stored[y], repeated(11, kAllLight)) << y;
  for (int y = 75; y < 87; ++y) EXPECT_EQ(written.stored[y], repeated(11, kAllLight)) << y;
  for (int moduleRow = 0; moduleRow < 21; ++moduleRow) {
    const int top = 12 + 3 * moduleRow;
    // The three pixel rows of one module row must match byte for byte.
    EXPECT_EQ(written.stored[top + 1], written.stored[top]) << moduleRow;
    EXPECT_EQ(written.stored[top + 2], written.stored[top]) << moduleRow;
  }

  // Module row 0: finder patterns at both ends, modules 7 and 13 light.
  const Bytes& row = written.stored[12];
  // Twelve light margin pixels fill byte 0 and the upper half of byte 1; the finder's 21 dark
  // pixels then run from pixel 12 to pixel 32.
  EXPECT_EQ(slice(row, 0, 4), (Bytes{0xFF, 0xF0, 0x00, 0x00}));
  // The right finder covers the pixels 54 to 74. Byte 9 starts at pixel 72, so it holds three dark
  // pixels and five light ones, 0x1F.
  EXPECT_EQ(slice(row, 7, 4), (Bytes{0x00, 0x00, 0x1F, 0xFF}));
  // Pixel 32 is the finder's last dark one, and 33 to 35 are module 7. The lower half of the byte
  // belongs to module 8, whose colour is not fixed, so it is shifted away.
  EXPECT_EQ(row[4] >> 4, 0b0111);
  // The pixels 51 to 55: three light ones of module 13, then the first two dark ones of the right
  // finder.
  EXPECT_EQ(row[6] & 0b11111, 0b11100);
}

// Module size 1: 29 pixels for version 1; the first module at byte 0, bit 3.
TEST(WriterPixels, ModuleSize1Version1) {
  SymbolPtr symbol = symbolOfVersion(1);
  const Image written = writeAndDecode(*symbol, 1);
  ASSERT_EQ(written.stored.size(), 29u);
  ASSERT_EQ(written.decoded.rowBytes, 4u);
  for (int y : {0, 1, 2, 3, 25, 26, 27, 28})
    EXPECT_EQ(written.stored[y], repeated(4, kAllLight)) << y;
  // Four light margin pixels, then the first four dark modules of the finder.
  EXPECT_EQ(written.stored[4].front(), 0xF0);
  // Module 20, four margin pixels and three bits after the last pixel.
  EXPECT_EQ(written.stored[4].back(), 0x7F);
}

// Module sizes 8 and 16 give whole bytes: every module is one or two bytes, 00 or FF. Version
// 1 module row 0: margin, finder (7 modules dark), module 7 light, modules 8 to 12, module 13
// light, finder, margin.
struct WholeByteModules {
  int moduleSize;
  uint32_t side;
  size_t rowBytes;
};

class WholeByteModuleRows : public testing::TestWithParam<WholeByteModules> {};

TEST_P(WholeByteModuleRows, Version1RowBytes) {
  const WholeByteModules& c = GetParam();
  // Bytes that one module takes in a row, 1 or 2. This works only for module sizes that are
  // multiples of 8.
  const size_t perModule = static_cast<size_t>(c.moduleSize) / 8;
  SymbolPtr symbol = symbolOfVersion(1);
  const Image written = writeAndDecode(*symbol, c.moduleSize);
  ASSERT_EQ(written.stored.size(), c.side);
  ASSERT_EQ(written.decoded.rowBytes, c.rowBytes);
  const size_t marginRows = 4 * static_cast<size_t>(c.moduleSize);
  for (size_t y = 0; y < marginRows; ++y) {
    EXPECT_EQ(written.stored[y], repeated(c.rowBytes, kAllLight)) << y;
    // The bottom margin, compared from the last row upwards in the same loop.
    EXPECT_EQ(written.stored[c.side - 1 - y], repeated(c.rowBytes, kAllLight)) << y;
  }

  // The expected row is put together module by module: 4 + 7 + 1 + 5 + 1 + 7 + 4 = 29 modules,
  // which is 29 bytes at module size 8 and 58 at 16.
  Bytes expected = repeated(4 * perModule, kAllLight);
  const auto append = [&](size_t modules, uint8_t byte) {
    expected.insert(expected.end(), modules * perModule, byte);
  };
  append(7, 0x00);
  append(1, kAllLight);
  for (int module = 8; module < 13; ++module) {
    // The colours of modules 8 to 12 depend on the encoded symbol, so they are taken from it
    // instead of being written out.
    append(1, moduleIsDark(*symbol, module, 0) ? 0x00 : kAllLight);
  }
  append(1, kAllLight);
  append(7, 0x00);
  append(4, kAllLight);
  for (size_t y = marginRows; y < marginRows + static_cast<size_t>(c.moduleSize); ++y) {
    EXPECT_EQ(written.stored[y], expected) << y;
  }
}

const WholeByteModules kWholeByteModules[] = {{8, 232, 29}, {16, 464, 58}};
INSTANTIATE_TEST_SUITE_P(ModuleSizes, WholeByteModuleRows, testing::ValuesIn(kWholeByteModules));

// Module size 20: 80 margin rows; the first module at byte 10, bit 7.
TEST(WriterPixels, ModuleSize20Version1) {
  SymbolPtr symbol = symbolOfVersion(1);
  const Image written = writeAndDecode(*symbol, 20);
  ASSERT_EQ(written.stored.size(), 580u);
  ASSERT_EQ(written.decoded.rowBytes, 73u);
  for (int y = 0; y < 80; ++y) EXPECT_EQ(written.stored[y], repeated(73, kAllLight)) << y;
  for (int y = 500; y < 580; ++y) EXPECT_EQ(written.stored[y], repeated(73, kAllLight)) << y;
  const Bytes& row = written.stored[80];
  EXPECT_EQ(slice(row, 0, 10), repeated(10, kAllLight));
  // Byte 10 holds the pixels 80 to 87, all inside module 0, which reaches to pixel 99.
  EXPECT_EQ(row[10], 0x00);
}

// The largest image: 3700 pixels, 463 bytes a row, four bits after the last pixel.
TEST(WriterPixels, ModuleSize20Version40TrailingBitsLight) {
  SymbolPtr symbol = symbolOfVersion(40);
  const Image written = writeAndDecode(*symbol, 20);
  ASSERT_EQ(written.stored.size(), 3700u);
  ASSERT_EQ(written.decoded.rowBytes, 463u);
  int rowsWithDarkTail = 0;
  // 3700 pixels fill 462 bytes and four bits of the next, so the low four bits of each row's last
  // byte are padding and must all be 1.
  for (const Bytes& row : written.stored) rowsWithDarkTail += (row.back() & 0x0F) != 0x0F;
  EXPECT_EQ(rowsWithDarkTail, 0);
}

// The first module's pixel: byte (4 * module size) / 8, bit 3 for odd module sizes and bit 7
// for even ones. Module 0 of module row 0 is dark (finder pattern), the pixel before it light.
class FirstModulePosition : public testing::TestWithParam<int> {};

TEST_P(FirstModulePosition, OddSizesAtBit3EvenSizesAtBit7) {
  const int moduleSize = GetParam();
  SymbolPtr symbol = symbolOfVersion(1);
  const Image written = writeAndDecode(*symbol, moduleSize);
  ASSERT_EQ(written.stored.size(), static_cast<size_t>(29 * moduleSize));
  const Bytes& row = written.stored[4 * moduleSize];
  // Module size 3 puts the first module at pixel 12, which is byte 1, bit 3; module size 2 puts it
  // at pixel 8, byte 1, bit 7.
  const size_t byte = 4 * moduleSize / 8;
  const int bit = moduleSize % 2 == 1 ? 3 : 7;
  EXPECT_EQ((row[byte] >> bit) & 1, 0);
  // At bit 7 the pixel before is bit 0 of the byte before. The subtraction cannot wrap, because
  // bit 7 occurs only for even sizes, and the smallest of them, 2, already gives byte 1.
  const size_t previousByte = bit == 7 ? byte - 1 : byte;
  const int previousBit = bit == 7 ? 0 : bit + 1;
  EXPECT_EQ((row[previousByte] >> previousBit) & 1, 1);
}

INSTANTIATE_TEST_SUITE_P(ModuleSizes, FirstModulePosition, testing::Range(1, 21));

// ---- streams ------------------------------------------------------------------------------------

TEST(WriterStreams, ConsecutiveCallsDoNotAffectEachOther) {
  SymbolPtr small = symbolOfVersion(1);
  SymbolPtr large = symbolOfVersion(10);
  TempDir folder;
  const WriteResult first = writeToFile(folder, *small, 3);
  // Version, module size and resolution all differ from the calls around it, so anything kept from
  // this call would show in the third file.
  const WriteResult other = writeToFile(folder, *large, 7, 300);
  const WriteResult again = writeToFile(folder, *small, 3);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(other.status, 0);
  ASSERT_EQ(again.status, 0);
  EXPECT_NE(other.file, first.file);
  EXPECT_EQ(again.file, first.file);
}

TEST(WriterStreams, SuccessPrintsNothingAndLeavesNoDescriptorOpen) {
  SymbolPtr symbol = symbolOfVersion(3);
  TempDir folder;
  const std::string path = folder.file("symbol.png");
  int before = -1;
  int after = -1;
  int status = -1;
  const std::string errors = captureStream(stderr, [&] {
    // Both counts are taken inside the capture, so descriptors that the capture itself holds are
    // in both and cancel out.
    before = openFileDescriptorCount();
    status = writePNG(symbol.get(), path.c_str(), 3, kDpi);
    after = openFileDescriptorCount();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(after, before);
}

TEST(WriterStreams, ExistingFileIsTruncatedAndReplaced) {
  SymbolPtr symbol = symbolOfVersion(1);
  TempDir folder;
  const Bytes oldContent = repeated(100000, 0xAB);
  ASSERT_TRUE(writeFileBytes(folder.file("symbol.png"), oldContent));
  const WriteResult written = writeToFile(folder, *symbol, 3);
  ASSERT_EQ(written.status, 0);
  // Confirms that the old content really was longer than the new image; otherwise leftover bytes
  // could not have appeared.
  EXPECT_LT(written.file.size(), oldContent.size());
  const PngChunks png = parsePngChunks(written.file);
  EXPECT_TRUE(png.signatureValid);
  EXPECT_EQ(png.error, "");  // nothing of the old content after IEND
}

TEST(WriterStreams, DashAloneWritesToStandardOutputAndLeavesItOpen) {
  SymbolPtr symbol = symbolOfVersion(2);
  TempDir folder;
  // The folder is made current so that a file wrongly created under the name "-" would land in it,
  // where the relative check below finds it.
  const ScopedWorkingDirectory inFolder(folder.path());
  int status = -1;
  off_t reachedDescriptor = -1;
  bool stillWritable = false;
  const std::string out = captureStream(stdout, [&] {
    status = writePNG(symbol.get(), "-", 3, kDpi);
    struct stat info;
    // The size is read before anything else is printed. It counts only bytes that have left the
    // stream's buffer, so it equals the PNG's length only if the writer flushed.
    if (fstat(STDOUT_FILENO, &info) == 0) reachedDescriptor = info.st_size;  // flushed?
    stillWritable = fputs("after", stdout) >= 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(stillWritable);
  EXPECT_FALSE(fileExists("-"));

  const std::string suffix = "after";
  // Keeps the subtractions below from going under zero when the output is too short to hold an
  // image.
  ASSERT_GT(out.size(), suffix.size());
  EXPECT_EQ(out.substr(out.size() - suffix.size()), suffix);
  const Bytes png(out.begin(), out.end() - static_cast<std::ptrdiff_t>(suffix.size()));
  EXPECT_EQ(reachedDescriptor, static_cast<off_t>(png.size()));
  const PngChunks chunks = parsePngChunks(png);
  EXPECT_TRUE(chunks.signatureValid);
  EXPECT_EQ(chunks.error, "");
  expectImageShowsSymbol(decodeImage(png), *symbol, 3);
}

class DashLikePath : public testing::TestWithParam<std::string> {};

TEST_P(DashLikePath, NamesAFileNotStandardOutput) {
  const std::string& name = GetParam();
  SymbolPtr symbol = symbolOfVersion(1);
  TempDir folder;
  const ScopedWorkingDirectory inFolder(folder.path());
  int status = -1;
  const std::string out =
      captureStream(stdout, [&] { status = writePNG(symbol.get(), name.c_str(), 3, kDpi); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  const std::optional<Bytes> file = readFileBytes(folder.file(name));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(parsePngChunks(*file).error, "");
}

// Each name contains a dash without being exactly "-", so a comparison of only the first or the
// last character would fail here.
INSTANTIATE_TEST_SUITE_P(Names, DashLikePath, testing::Values("--", "-a", "a-", "- "));

// ---- failures -----------------------------------------------------------------------------------

struct WriteOutcome {
  int status = -1;
  std::string errors;
  int descriptorsBefore = -1;
  int descriptorsAfter = -1;
};

// Unlike writeToFile, this does not expect a file afterwards, so it also suits paths that cannot
// be opened.
WriteOutcome writeCapturingErrors(const QRcode& symbol, const std::string& path, int moduleSize) {
  WriteOutcome outcome;
  outcome.errors = captureStream(stderr, [&] {
    outcome.descriptorsBefore = openFileDescriptorCount();
    outcome.status = writePNG(&symbol, path.c_str(), moduleSize, kDpi);
    outcome.descriptorsAfter = openFileDescriptorCount();
  });
  return outcome;
}

struct OpenFailure {
  const char* name;
  // A function, because the path depends on the temporary folder, which exists only once the test
  // runs. Lambdas without captures convert to this pointer type.
  std::string (*path)(const TempDir& folder);
  int error;  // errno of the failed open
};

// googletest finds this by argument type and shows the case's name instead of the bytes of the
// struct.
void PrintTo(const OpenFailure& failure, std::ostream* out) { *out << failure.name; }

class WriterOpenFailure : public testing::TestWithParam<OpenFailure> {};

TEST_P(WriterOpenFailure, ReportsPathAndSystemLineAndReleasesEverything) {
  const OpenFailure& failure = GetParam();
  SymbolPtr symbol = symbolOfVersion(1);
  TempDir folder;
  // Used as a folder by the FolderIsAFile case, and read again at the end to show that the failed
  // open left it alone.
  ASSERT_TRUE(writeFileBytes(folder.file("plain"), Bytes{1, 2, 3}));
  const std::string path = failure.path(folder);
  // True only for PathIsAFolder, whose path is the folder itself; the other paths must still be
  // absent after the call.
  const bool existedBefore = fileExists(path);

  const WriteOutcome outcome = writeCapturingErrors(*symbol, path, 3);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.errors,
            "Failed to create file: " + path + "\n" + strerror(failure.error) + "\n");
  EXPECT_EQ(outcome.descriptorsAfter, outcome.descriptorsBefore);
  EXPECT_EQ(readFileBytes(folder.file("plain")), (Bytes{1, 2, 3}));
  EXPECT_EQ(fileExists(path), existedBefore);  // nothing created
}

const OpenFailure kOpenFailures[] = {
    {"MissingFolder", [](const TempDir& f) { return f.file("missing/symbol.png"); }, ENOENT},
    {"EmptyPath", [](const TempDir&) { return std::string(); }, ENOENT},
    {"PathIsAFolder", [](const TempDir& f) { return f.path(); }, EISDIR},
    {"FolderIsAFile", [](const TempDir& f) { return f.file("plain/symbol.png"); }, ENOTDIR},
};
INSTANTIATE_TEST_SUITE_P(Paths, WriterOpenFailure, testing::ValuesIn(kOpenFailures),
                         [](const testing::TestParamInfo<OpenFailure>& info) {
                           return std::string(info.param.name);
                         });

// The largest image: far more bytes than the stream's buffer, so libpng's own writes fail.
TEST(WriterFailure, FullDeviceGivesLibpngLineThenWriteFailure) {
  SymbolPtr symbol = symbolOfVersion(40);
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error comes from the
  // write and not from the open.
  const WriteOutcome outcome = writeCapturingErrors(*symbol, "/dev/full", 20);
  EXPECT_EQ(outcome.status, 1);
  expectLibpngErrorThenWriteFailure(outcome.errors);
  EXPECT_EQ(outcome.descriptorsAfter, outcome.descriptorsBefore);
}

TEST(WriterFailure, WriteErrorLeavesThePartFileClosedOnDisk) {
  // Far below the size of the image, so the limit is reached while libpng is still writing.
  constexpr rlim_t kLimit = 1000;
  SymbolPtr symbol = symbolOfVersion(40);
  TempDir folder;
  const std::string path = folder.file("symbol.png");
  WriteOutcome outcome;
  {
    const ScopedFileSizeLimit limit(kLimit);
    outcome = writeCapturingErrors(*symbol, path, 20);
  }
  EXPECT_EQ(outcome.status, 1);
  expectLibpngErrorThenWriteFailure(outcome.errors);
  EXPECT_EQ(outcome.descriptorsAfter, outcome.descriptorsBefore);

  const std::optional<Bytes> part = readFileBytes(path);
  ASSERT_TRUE(part.has_value());
  // The write that crosses the limit is cut short at it and later ones fail, so the file ends at
  // exactly 1000 bytes. These are the start of the image, signature included.
  EXPECT_EQ(part->size(), kLimit);
  EXPECT_TRUE(parsePngChunks(*part).signatureValid);
}

}  // namespace
