// PNG images decoded with libpng's read interface, with no transformation: every row's pixels
// packed as in the file once the filters are undone, the palette and the transparency values,
// and libpng's warnings.
#ifndef TESTSUPPORT_PNG_PIXELS_H
#define TESTSUPPORT_PNG_PIXELS_H

#include <cstdint>
#include <string>
#include <vector>

#include "png_chunks.h"

namespace testsupport {

struct PaletteColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  size_t rowBytes = 0;
  // height rows of rowBytes bytes each, from the top. libpng does not deliver the bits after a
  // row's last pixel: here they are 0 (see storedRows for the bits the file holds).
  std::vector<Bytes> rows;
  std::vector<PaletteColour> palette;
  Bytes alphas;  // the tRNS values of a palette image
  std::vector<std::string> warnings;
  std::string error;  // empty when the whole image, up to its end chunk, was read

  // The sample of pixel (x, y) for bit depths up to 8: a palette index or a grey level.
  int sample(uint32_t x, uint32_t y) const;
};

// Decodes a non-interlaced PNG image held in memory; an interlaced one is reported as an error.
DecodedPng decodePng(const Bytes& file);

// One byte of luminance per pixel, row after row, from the palette colours of a palette image or
// from the grey levels of a grey image; empty for other colour types.
Bytes luminance(const DecodedPng& image);

}  // namespace testsupport

#endif
