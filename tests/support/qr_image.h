// The facts about a written QR Code PNG that the end-to-end tests compare: its size from the
// header, its resolution from the pHYs chunk, and the symbol that a real decoder reads back.
#ifndef TESTSUPPORT_QR_IMAGE_H
#define TESTSUPPORT_QR_IMAGE_H

#include <cstdint>
#include <string>

#include "png_chunks.h"
#include "qr_readback.h"

namespace testsupport {

struct QrImage {
  std::string error;  // empty when the bytes are a whole PNG with an IHDR and a pHYs chunk
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixelsPerMetre = 0;  // horizontal; the unit is checked to be the metre
  QrReadBack symbol;
};

QrImage inspectQrImage(const Bytes& file);

}  // namespace testsupport

#endif
