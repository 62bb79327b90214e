// Both functions end in one zxing search: a PNG is first decoded and turned into luminance, then
// passed on with its size. A failure returns early with `found` false and the reason in `error`.
// The macro must stand before the zxing include to take effect.
#define ZX_USE_UTF8 1  // zxing's text and level as UTF-8 strings
#include "qr_readback.h"

#include <ReadBarcode.h>

#include "png_pixels.h"

namespace testsupport {

QrReadBack readQrCode(const Bytes& luminance, int width, int height) {
  QrReadBack readBack;
  // The view below gets a pointer and dimensions but no length, so the sizes must agree first: 21
  // by 21 needs 441 bytes.
  if (luminance.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    readBack.error = "luminance size does not match the image";
    return readBack;
  }
  const ZXing::ImageView view(luminance.data(), width, height, ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) {
    readBack.error = "no QR Code symbol found";
    return readBack;
  }
  readBack.found = true;
  const ZXing::ByteArray& bytes = result.bytes();
  readBack.bytes.assign(bytes.begin(), bytes.end());
  readBack.ecLevel = result.ecLevel();
  return readBack;
}

QrReadBack readQrCodeFromPng(const Bytes& file) {
  const DecodedPng image = decodePng(file);
  if (!image.error.empty()) {
    QrReadBack readBack;
    readBack.error = "PNG not decoded: " + image.error;
    return readBack;
  }
  return readQrCode(luminance(image), static_cast<int>(image.width),
                    static_cast<int>(image.height));
}

}  // namespace testsupport
