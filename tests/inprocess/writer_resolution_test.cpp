// The resolution that the writer records, over the whole range that the parameter rules let
// through: the pHYs chunk of every image from 50 to 600 dots per inch, against the integer part of
// dpi × 5000 / 127 computed in integers (one inch is 127/5000 of a metre).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QR.h"
#include "png_chunks.h"
#include "qr_symbol.h"
#include "temp_dir.h"

using namespace testsupport;

namespace {

constexpr int kMinDpi = 50;
constexpr int kMaxDpi = 600;
constexpr int kModuleSize = 1;  // the smallest image: the chunk does not depend on its size

TEST(WriterResolution, EveryDpiGivesTheIntegerPartOfDpiTimes5000Over127) {
  const SymbolPtr symbol = encodeSymbol("resolution", 1, QR_ECLEVEL_L);
  ASSERT_NE(symbol, nullptr);
  const TempDir folder;
  const std::string path = folder.file("resolution.png");
  for (int dpi = kMinDpi; dpi <= kMaxDpi; ++dpi) {
    SCOPED_TRACE(dpi);
    ASSERT_EQ(writePNG(symbol.get(), path.c_str(), kModuleSize, dpi), 0);
    const std::optional<Bytes> file = readFileBytes(path);
    ASSERT_TRUE(file.has_value());
    const PngChunks png = parsePngChunks(*file);
    const PngChunk* phys = png.find("pHYs");
    ASSERT_NE(phys, nullptr);
    EXPECT_TRUE(phys->crcValid);
    const std::optional<PngPhysical> fields = parsePhysical(*phys);
    ASSERT_TRUE(fields.has_value());
    const uint32_t expected = static_cast<uint32_t>(dpi * 5000 / 127);
    EXPECT_EQ(fields->pixelsPerUnitX, expected);
    EXPECT_EQ(fields->pixelsPerUnitY, expected);
    EXPECT_EQ(fields->unit, 1);  // metre
  }
}

}  // namespace
