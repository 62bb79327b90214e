/*
 * Checks the PNG's structure and its chunks first, then copies the facts and gives the same bytes
 * to the QR reader. A failed check returns early with only `error` set.
 */
#include "qr_image.h"

#include <optional>

namespace testsupport {

namespace {

constexpr uint8_t kUnitMetre = 1;

}  // namespace

QrImage inspectQrImage(const Bytes& file) {
  QrImage image;
  const PngChunks png = parsePngChunks(file);
  if (!png.error.empty()) {
    image.error = png.error;
    return image;
  }
  const PngChunk* ihdr = png.find("IHDR");
  const PngChunk* phys = png.find("pHYs");
  const std::optional<PngHeader> header = ihdr ? parseHeader(*ihdr) : std::nullopt;
  const std::optional<PngPhysical> resolution = phys ? parsePhysical(*phys) : std::nullopt;
  if (!header || !resolution || resolution->unit != kUnitMetre) {
    image.error = "no usable IHDR or pHYs (in metres) chunk";
    return image;
  }
  image.width = header->width;
  image.height = header->height;
  image.pixelsPerMetre = resolution->pixelsPerUnitX;
  // A symbol that cannot be read is reported in `symbol.error`; `image.error` stays empty.
  image.symbol = readQrCodeFromPng(file);
  return image;
}

}  // namespace testsupport
