// QR Code symbols read back from images with zxing-cpp, to the exact bytes they hold.
#ifndef TESTSUPPORT_QR_READBACK_H
#define TESTSUPPORT_QR_READBACK_H

#include <string>

#include "png_chunks.h"

namespace testsupport {

struct QrReadBack {
  bool found = false;
  std::string bytes;    // the symbol's content bytes, with no character set conversion
  std::string ecLevel;  // "L", "M", "Q" or "H"
  std::string error;    // why nothing was found
};

// Searches a luminance image (one byte per pixel, rows of `width` bytes) for one QR Code symbol,
// trying harder.
QrReadBack readQrCode(const Bytes& luminance, int width, int height);

// Decodes a PNG file (palette or grey) and reads the QR Code symbol in it.
QrReadBack readQrCodeFromPng(const Bytes& file);

}  // namespace testsupport

#endif
