/*
 * Decodes a PNG through libpng and turns the result into luminance bytes. decodePng owns the
 * libpng structures and passes a ReadState to the callbacks, which take bytes from memory and
 * store messages in the image. An error leaves libpng by a long jump into readImage, after which
 * decodePng still frees the structures. Callers must look at error first, since a failed decode
 * can leave the size set with rows missing or unfilled.
 */
#include "png_pixels.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace testsupport {

namespace {

constexpr int kMaxPackedDepth = 8;

// What one decode holds. It lives outside the frame that sets the jump point, so libpng's
// longjmp back to it leaves everything here valid.
struct ReadState {
  const Bytes* file = nullptr;
  size_t offset = 0;
  DecodedPng* image = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

void readFromMemory(png_structp png, png_bytep out, size_t count) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when enough bytes remain.
  if (state->file->size() - state->offset < count) png_error(png, "read past the end of the file");
  memcpy(out, state->file->data() + state->offset, count);
  state->offset += count;
}

// libpng requires that an error handler never returns. The message is copied into the image before
// the jump, which ends in the setjmp branch of readImage.
void recordError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  state->image->error = message;
  png_longjmp(png, 1);
}

void recordWarning(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  state->image->warnings.push_back(message);
}

// Reads the whole image into state.image; libpng's errors come back to the jump point here.
void readImage(ReadState& state) {
  // A jump skips destructors, so no local object that needs one may be alive in this function
  // while libpng is called.
  if (setjmp(png_jmpbuf(state.png)) != 0) return;

  png_set_read_fn(state.png, &state, readFromMemory);
  png_read_info(state.png, state.info);
  DecodedPng& image = *state.image;
  image.width = png_get_image_width(state.png, state.info);
  image.height = png_get_image_height(state.png, state.info);
  image.bitDepth = png_get_bit_depth(state.png, state.info);
  image.colourType = png_get_color_type(state.png, state.info);
  image.rowBytes = png_get_rowbytes(state.png, state.info);
  if (png_get_interlace_type(state.png, state.info) != PNG_INTERLACE_NONE) {
    image.error = "interlaced images are not decoded";
    return;
  }

  png_colorp palette = nullptr;
  int paletteEntries = 0;
  if (png_get_PLTE(state.png, state.info, &palette, &paletteEntries) != 0) {
    for (int i = 0; i < paletteEntries; ++i) {
      image.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
    }
  }
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  // For images without a palette, libpng describes tRNS as a single colour and leaves alphas null.
  if (png_get_tRNS(state.png, state.info, &alphas, &alphaCount, nullptr) != 0 &&
      alphas != nullptr) {
    image.alphas.assign(alphas, alphas + alphaCount);
  }

  // The rows start as zeros and are sized in full beforehand, so libpng writes straight into them.
  image.rows.assign(image.height, Bytes(image.rowBytes));
  for (Bytes& row : image.rows) png_read_row(state.png, row.data(), nullptr);
  // Reads on to the end chunk, so damage after the last row is reported as well.
  png_read_end(state.png, nullptr);
}

}  // namespace

// Pixels are packed from the high bits down. At depth 2, x = 5 starts at bit 10, which is byte 1
// with a shift of 8 - 2 - 2 = 4 and a mask of 3. Neither coordinate is checked, and the pixel must
// consist of one sample.
int DecodedPng::sample(uint32_t x, uint32_t y) const {
  const size_t bitOffset = size_t{x} * bitDepth;
  const int shift = kMaxPackedDepth - bitDepth - static_cast<int>(bitOffset % kMaxPackedDepth);
  return (rows[y][bitOffset / kMaxPackedDepth] >> shift) & ((1 << bitDepth) - 1);
}

DecodedPng decodePng(const Bytes& file) {
  DecodedPng image;
  ReadState state;
  state.file = &file;
  state.image = &image;
  // file and image are set before this call because the message callbacks can already run during
  // it.
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, recordError, recordWarning);
  if (state.png == nullptr) {
    image.error = "no read structure";
    return image;
  }
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) {
    image.error = "no information structure";
  } else {
    readImage(state);
  }
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  return image;
}

Bytes luminance(const DecodedPng& image) {
  Bytes result;
  if (image.bitDepth > kMaxPackedDepth) return result;
  const bool palette = image.colourType == PNG_COLOR_TYPE_PALETTE;
  if (!palette && image.colourType != PNG_COLOR_TYPE_GRAY) return result;

  const int maxSample = (1 << image.bitDepth) - 1;
  result.reserve(size_t{image.width} * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const int s = image.sample(x, y);
      if (palette) {
        // at() throws std::out_of_range when a pixel's index lies beyond the palette.
        const PaletteColour& c = image.palette.at(s);
        // The weights add up to 1000, so white stays 255, while pure red gives 76.
        result.push_back(static_cast<uint8_t>((c.red * 299 + c.green * 587 + c.blue * 114) / 1000));
      } else {
        // Stretches the grey range to 0 to 255: at depth 2, sample 2 becomes 2 * 255 / 3 = 170.
        result.push_back(static_cast<uint8_t>(s * 255 / maxSample));
      }
    }
  }
  return result;
}

}  // namespace testsupport
