// The QR code component: entry point, static method call, the two static methods, the
// parameter rules and encode step, the PNG writer, the parameter readers, path conversion and
// value conversions, in the order in which a call's work happens.
#include "QR.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- parameter rules and encode step ------------------------------------------------------------

namespace {

// The parameter numbers of the four encoding options.
constexpr int32_t kVersionParam = 3;
constexpr int32_t kLevelParam = 4;
constexpr int32_t kModuleSizeParam = 5;
constexpr int32_t kDpiParam = 6;

constexpr int32_t kDefaultVersion = 2;
constexpr int32_t kMinVersion = 0;  // 0: the smallest version that holds the text
constexpr int32_t kMaxVersion = 40;
constexpr int32_t kDefaultLevel = QR_ECLEVEL_L;
constexpr int32_t kMinLevel = QR_ECLEVEL_L;
constexpr int32_t kMaxLevel = QR_ECLEVEL_H;
constexpr int32_t kDefaultModuleSize = 3;
constexpr int32_t kMinModuleSize = 1;
constexpr int32_t kMaxModuleSize = 20;
constexpr int32_t kDefaultDpi = 72;
constexpr int32_t kMinDpi = 50;
constexpr int32_t kMaxDpi = 600;

// writePNG's two answers.
constexpr int kPngWritten = 0;
constexpr int kPngWriteFailed = 1;

}  // namespace

EncodingOptions applyParameterRules(int32_t n, const RawParamReader& readRaw) {
  EncodingOptions options{kDefaultVersion, kDefaultLevel, kDefaultModuleSize, kDefaultDpi};

  // A version or a dpi out of range falls back to the default; a level or a module size out of
  // range goes to the nearest bound.
  if (n >= kVersionParam) options.version = readRaw(kVersionParam);
  if (options.version < kMinVersion || options.version > kMaxVersion) {
    options.version = kDefaultVersion;
  }

  if (n >= kLevelParam) options.level = readRaw(kLevelParam);
  if (options.level > kMaxLevel) options.level = kMaxLevel;
  if (options.level < kMinLevel) options.level = kMinLevel;

  if (n >= kModuleSizeParam) options.moduleSize = readRaw(kModuleSizeParam);
  if (options.moduleSize < kMinModuleSize) options.moduleSize = kMinModuleSize;
  if (options.moduleSize > kMaxModuleSize) options.moduleSize = kMaxModuleSize;

  if (n >= kDpiParam) options.dpi = readRaw(kDpiParam);
  if (options.dpi < kMinDpi || options.dpi > kMaxDpi) options.dpi = kDefaultDpi;

  return options;
}

bool encodeToPNG(const char* text, const char* path, const EncodingOptions& options) {
  const int32_t size = static_cast<int32_t>(strlen(text));
  QRcode* symbol = QRcode_encodeData(size, reinterpret_cast<const unsigned char*>(text),
                                     options.version, static_cast<QRecLevel>(options.level));
  if (symbol == nullptr) return false;  // nothing to draw: the path is left alone

  const int status = writePNG(symbol, path, options.moduleSize, options.dpi);
  QRcode_free(symbol);
  return status == kPngWritten;
}

// ---- PNG writer ---------------------------------------------------------------------------------

namespace {

constexpr int32_t kMarginModules = 4;
constexpr const char* kStdoutPath = "-";
constexpr const char* kFileOpenMode = "wb";
constexpr int kBitDepth = 1;
constexpr int kPaletteEntries = 2;
constexpr int kPixelsPerByte = 8;
constexpr png_byte kLightByte = 0xFF;  // eight light pixels
// 100 / 2.54: pixels per metre for one pixel per inch.
constexpr double kPixelsPerMetrePerDpi = 39.37007874015748;
constexpr const char* kAllocationFailed = "Failed to allocate memory.\n";

struct Colour {
  int32_t red, green, blue, alpha;
};
constexpr Colour kDarkColour{0, 0, 0, 255};         // palette index 0: dark modules
constexpr Colour kLightColour{255, 255, 255, 255};  // palette index 1: light modules, margin

// What one writer call holds. It lives in writePNG's frame while the jump point is set in
// writeImage, so libpng's longjmp back to the jump point finds every handle as last stored.
struct PngWriteCall {
  png_bytep row = nullptr;
  FILE* stream = nullptr;
  bool streamIsStdout = false;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_colorp palette = nullptr;
};

// Releases whatever the call holds: a file is closed and stays on disk, standard output is
// flushed and left open.
void releasePngWriteCall(PngWriteCall& call) {
  if (call.png != nullptr) png_destroy_write_struct(&call.png, &call.info);
  if (call.stream != nullptr) {
    if (call.streamIsStdout) {
      fflush(call.stream);
    } else {
      fclose(call.stream);
    }
  }
  free(call.row);
  free(call.palette);
}

// A failure before the image is written: the message, then everything released.
int failPngWriteCall(PngWriteCall& call, const char* message) {
  fputs(message, stderr);
  releasePngWriteCall(call);
  return kPngWriteFailed;
}

// Hands the row buffer to libpng `count` times.
void writeRepeatedRow(const PngWriteCall& call, int32_t count) {
  for (int32_t i = 0; i < count; ++i) png_write_row(call.png, call.row);
}

// Everything from the jump point on: palette, header, resolution, rows, end. Answers
// kPngWritten, or kPngWriteFailed after a failure; after a libpng error both libpng structures
// are already destroyed. The caller releases what the call still holds.
int writeImage(PngWriteCall& call, const QRcode* symbol, int32_t side, int32_t rowBytes,
               int32_t moduleSize, int32_t dpi) {
  if (setjmp(*png_set_longjmp_fn(call.png, longjmp, sizeof(jmp_buf))) != 0) {
    png_destroy_write_struct(&call.png, &call.info);
    fputs("Failed to write PNG image.\n", stderr);
    return kPngWriteFailed;
  }

  call.palette = static_cast<png_colorp>(malloc(kPaletteEntries * sizeof(png_color)));
  if (call.palette == nullptr) {
    fputs(kAllocationFailed, stderr);
    return kPngWriteFailed;  // the caller releases the rest
  }
  const Colour colours[kPaletteEntries] = {kDarkColour, kLightColour};
  png_byte alphas[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i) {
    call.palette[i].red = static_cast<png_byte>(colours[i].red);
    call.palette[i].green = static_cast<png_byte>(colours[i].green);
    call.palette[i].blue = static_cast<png_byte>(colours[i].blue);
    alphas[i] = static_cast<png_byte>(colours[i].alpha);
  }

  png_set_PLTE(call.png, call.info, call.palette, kPaletteEntries);
  png_set_tRNS(call.png, call.info, alphas, kPaletteEntries, nullptr);
  png_init_io(call.png, call.stream);
  png_set_IHDR(call.png, call.info, side, side, kBitDepth, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Truncated, not rounded: 72 dpi is 2834 pixels per metre.
  const auto pixelsPerMetre =
      static_cast<int32_t>(static_cast<double>(dpi) * kPixelsPerMetrePerDpi);
  png_set_pHYs(call.png, call.info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(call.png, call.info);

  const int32_t marginRows = kMarginModules * moduleSize;
  memset(call.row, kLightByte, rowBytes);
  writeRepeatedRow(call, marginRows);

  // Every pixel bit of a module row starts light and is visited once: the exclusive-or with
  // the module's dark bit leaves dark pixels at 0 (index 0) and light ones at 1 (index 1).
  const int32_t width = symbol->width;
  const int32_t firstColumn = kMarginModules * moduleSize;
  for (int32_t y = 0; y < width; ++y) {
    memset(call.row, kLightByte, rowBytes);
    int32_t byte = firstColumn / kPixelsPerByte;
    int bit = kPixelsPerByte - 1 - firstColumn % kPixelsPerByte;
    const unsigned char* modules = symbol->data + y * width;
    for (int32_t x = 0; x < width; ++x) {
      const int dark = modules[x] & 1;
      for (int32_t p = 0; p < moduleSize; ++p) {
        call.row[byte] ^= static_cast<png_byte>(dark << bit);
        if (--bit < 0) {
          ++byte;
          bit = kPixelsPerByte - 1;
        }
      }
    }
    writeRepeatedRow(call, moduleSize);
  }

  memset(call.row, kLightByte, rowBytes);
  writeRepeatedRow(call, marginRows);

  png_write_end(call.png, call.info);
  return kPngWritten;
}

}  // namespace

int writePNG(const QRcode* symbol, const char* path, int32_t moduleSize, int32_t dpi) {
  const int32_t side = (symbol->width + 2 * kMarginModules) * moduleSize;
  const int32_t rowBytes = (side + kPixelsPerByte - 1) / kPixelsPerByte;

  PngWriteCall call;
  call.row = static_cast<png_bytep>(malloc(rowBytes));
  if (call.row == nullptr) return failPngWriteCall(call, kAllocationFailed);

  call.streamIsStdout = strcmp(path, kStdoutPath) == 0;
  call.stream = call.streamIsStdout ? stdout : fopen(path, kFileOpenMode);
  if (call.stream == nullptr) {
    const int openError = errno;
    fprintf(stderr, "Failed to create file: %s\n", path);
    fprintf(stderr, "%s\n", strerror(openError));  // the system's line, as perror prints it
    releasePngWriteCall(call);
    return kPngWriteFailed;
  }

  call.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (call.png == nullptr) return failPngWriteCall(call, "Failed to initialize PNG writer.\n");
  call.info = png_create_info_struct(call.png);
  if (call.info == nullptr) return failPngWriteCall(call, "Failed to initialize PNG write.\n");

  const int status = writeImage(call, symbol, side, rowBytes, moduleSize, dpi);
  releasePngWriteCall(call);
  return status;
}
