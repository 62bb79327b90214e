// The QR code component: entry point, static method call, the two static methods, the
// parameter rules and encode step, the PNG writer, the parameter readers, path conversion and
// value conversions, in the order in which a call's work happens.
#include "QR.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// ---- constants ----------------------------------------------------------------------------------

constexpr int32_t kConnectFlags = 0x200 | 0x008 | 0x004 | 0x001;  // 525
constexpr int16_t kLibraryNameResource = 1000;

constexpr int32_t kFileMethodId = 0;
constexpr int32_t kFieldMethodId = 1;

// The method table: both methods take their parameters by number, so none is declared.
const ECOmethodEvent StaticMembers[] = {
    {kFileMethodId, 8000, 0, 0, nullptr, 0, 0},
    {kFieldMethodId, 8001, 0, 0, nullptr, 0, 0},
};
constexpr int16_t kStaticMemberCount = 2;

constexpr int16_t kMaxParams = 20;  // parameters looked at, and wrappers made, per call

constexpr int32_t kTextParam = 1;
constexpr int32_t kPathParam = 2;    // method 0: the file to write
constexpr int32_t kTargetParam = 2;  // method 1: the value that receives the PNG bytes

// Path buffers hold at most 511 bytes of UTF-8 and a zero; a converted path at most 510.
constexpr int32_t kPathBufferSize = 512;
constexpr int32_t kPathSize = kPathBufferSize - 1;

// Method 1's temporary file, in the folder of the host's current-library path.
constexpr char kLibraryPathCalculation[] = "$clib().$pathname";
constexpr int32_t kCalculationKind = 1;
constexpr int32_t kMaxAnswerChars = 500;
constexpr char kTemporaryFileName[] = "tempQRimage.png";
constexpr int32_t kMaxPathChars = 255;
constexpr int16_t kOpenFlag1 = 1;
constexpr int16_t kOpenFlag2 = 1;
constexpr ffttype kPictureFieldType = 28;
constexpr int16_t kPictureSubtype = 255;

// Readers.
constexpr int32_t kMissingInt = -99;
constexpr int32_t kLongTextMaxChars = 32000;
constexpr size_t kLongTextWorkBytes = 128040;  // 32010 characters: the text, its zero, spare

// Value conversions.
constexpr int16_t kNumberSlot = 255;
constexpr int32_t kPathRefSize = 256;

using MallocBuffer = std::unique_ptr<char, void (*)(void*)>;

MallocBuffer owned(char* buffer) { return MallocBuffer(buffer, std::free); }

int32_t byteLength(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

bool readAsciiParam(EXTCompInfo* call, int32_t n, int32_t size, char* buf);
bool convertPathToPOSIX(char* path, int32_t size);

// What the encode step came to. The writer runs only when there is a symbol; a writer that failed
// either never opened a file at the path, or opened (created or truncated) one and left it on
// disk, closed, with whatever it had written.
enum class WriteOutcome { kNoSymbol, kWritten, kFailedNoFile, kFailedFileLeft };
WriteOutcome encodeAndWrite(const char* text, const char* path, const EncodingOptions& options);

}  // namespace

// ---- entry point ------------------------------------------------------------------------------------

extern "C" int32_t QRWndProc(HWNDstruct* window, int64_t message, uint64_t word1, uint64_t word2,
                             EXTCompInfo* call) {
  // No exception may cross into the host: a failing allocation inside a call ends that call
  // with the answer 0 instead of ending the host process.
  try {
    ECOsetupCallbacks(window, call, nullptr);
    switch (message) {
      case kLibraryInfoMessage:
        return ECOreturnCompInfo(gInstLib, call, kLibraryNameResource, 0);
      case kConnectMessage:
        return kConnectFlags;
      case kDisconnectMessage:
        return 1;
      case kStaticMethodMessage:
        return staticMethod(call) ? 1 : 0;
      case kMessage310000:
        return 1;
      case kMethodTableMessage:
        return ECOreturnMethods(gInstLib, call, StaticMembers, kStaticMemberCount) ? 1 : 0;
      default:
        return static_cast<int32_t>(
            WNDdefWindowProc(window, static_cast<uint32_t>(message), word1, word2, call));
    }
  } catch (...) {
    return 0;
  }
}

// ---- static method call ---------------------------------------------------------------------------

bool staticMethod(EXTCompInfo* call) {
  EXTfldval result;  // the host creates the call's empty result value
  bool success = false;
  const int32_t id = ECOgetId(call);
  int16_t count = ECOgetParamCount(call);
  if (count > kMaxParams) count = kMaxParams;

  // Wrappers of the parameters that have a value, in parameter order without gaps. They borrow
  // the values: deleting one leaves its value, and what a method stored in it, with the host.
  std::unique_ptr<EXTfldval> owners[kMaxParams];
  EXTfldval* wrappers[kMaxParams] = {};
  int32_t n = 0;
  for (int16_t number = 1; number <= count; ++number) {
    tag_EXTParamInfo* record = ECOfindParamNum(call, number);
    if (record != nullptr && record->value != nullptr) {
      owners[n] = std::make_unique<EXTfldval>(record->value);
      wrappers[n] = owners[n].get();
      ++n;
    }
  }

  if (id == kFieldMethodId) {
    success = doQREncode2Field(n, wrappers, result, call);
  } else if (id == kFileMethodId) {
    success = doQREncode2File(n, wrappers, result, call);
  }
  if (success) ECOaddParam(call, &result, 0, 0, 0, 0, 0);

  for (int32_t i = 0; i < n; ++i) owners[i].reset();  // in parameter order
  return true;
}

// ---- static method 0: the PNG to a file ----------------------------------------------------------

bool doQREncode2File(int32_t n, EXTfldval** /*wrappers*/, EXTfldval& /*result*/,
                     EXTCompInfo* call) {
  if (n < 2) return false;
  MallocBuffer text = owned(getAsciiParamAsBuffer(call, kTextParam));
  if (!text) return false;

  char path[kPathBufferSize];
  bool whole = readAsciiParam(call, kPathParam, kPathSize, path);
  if (path[0] == 0) return false;
  whole = convertPathToPOSIX(path, kPathSize) && whole;
  // A shortened path, or one that a zero ends early, names another file than the caller meant:
  // nothing is written.
  if (!whole) return false;

  const EncodingOptions options =
      applyParameterRules(n, [call](int32_t k) { return getIntParam(call, k); });
  encodeToPNG(text.get(), path, options);
  return true;
}

// ---- static method 1: the PNG into the caller's value ----------------------------------------------

namespace {

// The temporary path in host form: the answer's folder part, up to and including its last "/",
// followed by the temporary file name. False when the answer holds no "/", when the folder part
// holds a zero (the system's file functions would end the path there, in another folder) or the
// path would take more than 511 bytes or more than 255 characters.
bool formTemporaryPath(const CHRconvToBytes& answer, char (&hostPath)[kPathBufferSize]) {
  hostPath[0] = 0;
  const char* bytes = answer.dataPtr();
  int32_t folderLength = answer.len();
  // No byte of a multi-byte UTF-8 sequence is "/", so this finds the last "/" character.
  while (folderLength > 0 && bytes[folderLength - 1] != '/') --folderLength;
  if (folderLength == 0 || std::memchr(bytes, 0, folderLength) != nullptr) return false;

  const int32_t nameLength = static_cast<int32_t>(sizeof kTemporaryFileName - 1);
  if (folderLength + nameLength > kPathSize) return false;
  std::memcpy(hostPath, bytes, folderLength);
  std::memcpy(hostPath + folderLength, kTemporaryFileName, nameLength + 1);
  if (CHRconvFromBytes(hostPath, folderLength + nameLength).len() > kMaxPathChars) {
    hostPath[0] = 0;
    return false;
  }
  return true;
}

// Removes the file at a POSIX path when it goes, however the method ends, an exception
// included; unless dismissed first.
class TemporaryFileRemoval {
 public:
  explicit TemporaryFileRemoval(const char* posixPath) : path_(posixPath) {}
  ~TemporaryFileRemoval() {
    if (path_ != nullptr) unlink(path_);
  }
  TemporaryFileRemoval(const TemporaryFileRemoval&) = delete;
  TemporaryFileRemoval& operator=(const TemporaryFileRemoval&) = delete;

  void dismiss() { path_ = nullptr; }

 private:
  const char* path_;
};

// Reads the written file back through the host's file operations and, when the host reports the
// open and the read successful and the target parameter has a value, stores the bytes in it and
// marks it changed. The file is deleted in every case.
void storeTemporaryFile(EXTCompInfo* call, const char* hostPath) {
  const CHRconvFromBytes characters(hostPath, byteLength(hostPath));
  const str255 path(characters.dataPtr(), characters.len());

  qfile* file = FILEcreateInst();
  const int16_t opened = FILEopen(file, path, kOpenFlag1, kOpenFlag2);
#if COMPLIB_GEN10
  const int64_t hostLength = FILEgetLength(file, true);
#else
  const int64_t hostLength = FILEgetLength(file);
#endif
  // A length that no byte buffer of the host's values can take is not used: cut to 32 bits it
  // would read only the image's first bytes.
  const bool usable = hostLength > 0 && hostLength <= std::numeric_limits<int32_t>::max();
  const int32_t length = usable ? static_cast<int32_t>(hostLength) : 0;
  MallocBuffer buffer = owned(usable ? static_cast<char*>(std::malloc(length)) : nullptr);
  int16_t read = -1;
  if (buffer) read = FILEread(file, buffer.get(), 0, length);
  FILEclose(file);
  FILEdestroyInst(file);

  if (buffer && opened == HOST_OK && read == HOST_OK) {
    tag_EXTParamInfo* record = ECOfindParamNum(call, kTargetParam);
    if (record != nullptr && record->value != nullptr) {
      EXTfldval target(record->value);
      target.setBinary(kPictureFieldType, buffer.get(), length, kPictureSubtype);
      ECOsetParameterChanged(call, kTargetParam);
    }
  }
  buffer.reset();
  FILEdelete(path);
}

}  // namespace

bool doQREncode2Field(int32_t n, EXTfldval** /*wrappers*/, EXTfldval& /*result*/,
                      EXTCompInfo* call) {
  if (n < 2) return false;

  // Ask the host for its current-library path; the temporary file goes into that folder.
  EXTfldval calculation;
  EXTfldval answer;  // keeps its own empty value when the evaluation fails
  str255 calculationText;
  calculationText.setUtf8(kLibraryPathCalculation, byteLength(kLibraryPathCalculation));
  int32_t output1 = 0;
  int32_t output2 = 0;
  calculation.setCalculation(call->locals, kCalculationKind, calculationText.cString(),
                             calculationText.length(), &output1, &output2);
  calculation.evalCalculation(answer, call->locals, nullptr, true);

  qchar answerChars[kMaxAnswerChars + 1];
  int32_t count = 0;
  answer.getChar(kMaxAnswerChars, answerChars, count, false);
  if (count < 0 || count > kMaxAnswerChars) count = 0;  // never trust a count past the buffer
  answerChars[count] = 0;
  const CHRconvToBytes answerBytes(answerChars, count);

  char hostPath[kPathBufferSize];
  const bool havePath = formTemporaryPath(answerBytes, hostPath);

  MallocBuffer text = owned(getAsciiParamAsBuffer(call, kTextParam));
  if (!text || !havePath) return false;

  // The writer opens the file through the system's streams, so it gets the POSIX form; the
  // host's file operations get the form in which the host gave the path.
  char posixPath[kPathBufferSize];
  std::memcpy(posixPath, hostPath, sizeof posixPath);
  if (!convertPathToPOSIX(posixPath, kPathSize)) return false;

  const EncodingOptions options =
      applyParameterRules(n, [call](int32_t k) { return getIntParam(call, k); });
  const WriteOutcome outcome = encodeAndWrite(text.get(), posixPath, options);
  if (outcome == WriteOutcome::kNoSymbol || outcome == WriteOutcome::kFailedNoFile) {
    return true;  // no file was opened at the path: whatever is there is not this call's
  }

  // The writer's file, whole or broken, must not stay beside the host's library.
  TemporaryFileRemoval removal(posixPath);
  if (outcome == WriteOutcome::kWritten) {
    storeTemporaryFile(call, hostPath);
    removal.dismiss();  // the host was asked to delete it
  }
  return true;
}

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

// writePNG, telling its caller whether a failed call had opened a file at the path.
WriteOutcome writePNGFile(const QRcode* symbol, const char* path, int32_t moduleSize, int32_t dpi);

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

namespace {

WriteOutcome encodeAndWrite(const char* text, const char* path, const EncodingOptions& options) {
  const int32_t size = static_cast<int32_t>(strlen(text));
  QRcode* symbol = QRcode_encodeData(size, reinterpret_cast<const unsigned char*>(text),
                                     options.version, static_cast<QRecLevel>(options.level));
  if (symbol == nullptr) return WriteOutcome::kNoSymbol;  // the path is left alone

  const WriteOutcome outcome = writePNGFile(symbol, path, options.moduleSize, options.dpi);
  QRcode_free(symbol);
  return outcome;
}

}  // namespace

bool encodeToPNG(const char* text, const char* path, const EncodingOptions& options) {
  return encodeAndWrite(text, path, options) == WriteOutcome::kWritten;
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
constexpr const char* kWriteFailed = "Failed to write PNG image.\n";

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

// Whether the call opened a file at its path; standard output is not one.
bool openedFile(const PngWriteCall& call) { return call.stream != nullptr && !call.streamIsStdout; }

// Releases whatever the call holds: a file is closed and stays on disk, standard output is
// flushed and left open. False when the close or the flush failed: the stream's last buffer,
// for a small image the whole image, did not reach its file.
bool releasePngWriteCall(PngWriteCall& call) {
  if (call.png != nullptr) png_destroy_write_struct(&call.png, &call.info);
  bool streamWritten = true;
  if (call.stream != nullptr) {
    streamWritten = (call.streamIsStdout ? fflush(call.stream) : fclose(call.stream)) == 0;
  }
  free(call.row);
  free(call.palette);
  return streamWritten;
}

WriteOutcome failedOutcome(const PngWriteCall& call) {
  return openedFile(call) ? WriteOutcome::kFailedFileLeft : WriteOutcome::kFailedNoFile;
}

// A failure before the image is written: the message, then everything released.
WriteOutcome failPngWriteCall(PngWriteCall& call, const char* message) {
  fputs(message, stderr);
  const WriteOutcome outcome = failedOutcome(call);
  releasePngWriteCall(call);
  return outcome;
}

// Hands the row buffer to libpng `count` times.
void writeRepeatedRow(const PngWriteCall& call, int32_t count) {
  for (int32_t i = 0; i < count; ++i) png_write_row(call.png, call.row);
}

// Draws one module row of `width` modules (their bytes in `modules`) into the row buffer of
// `rowBytes` bytes. Every pixel bit starts light and is visited once: the exclusive-or with the
// module's dark bit leaves dark pixels at 0 (index 0) and light ones at 1 (index 1). The margins
// and the bits after the last pixel stay light.
void drawModuleRow(png_bytep row, int32_t rowBytes, const unsigned char* modules, int32_t width,
                   int32_t moduleSize) {
  memset(row, kLightByte, rowBytes);
  const int32_t firstColumn = kMarginModules * moduleSize;
  int32_t byte = firstColumn / kPixelsPerByte;
  int bit = kPixelsPerByte - 1 - firstColumn % kPixelsPerByte;
  for (int32_t x = 0; x < width; ++x) {
    const int dark = modules[x] & 1;
    for (int32_t p = 0; p < moduleSize; ++p) {
      row[byte] ^= static_cast<png_byte>(dark << bit);
      if (--bit < 0) {
        ++byte;
        bit = kPixelsPerByte - 1;
      }
    }
  }
}

// Everything from the jump point on: palette, header, resolution, rows, end. Answers
// kPngWritten, or kPngWriteFailed after a failure; after a libpng error both libpng structures
// are already destroyed. The caller releases what the call still holds.
int writeImage(PngWriteCall& call, const QRcode* symbol, int32_t side, int32_t rowBytes,
               int32_t moduleSize, int32_t dpi) {
  if (setjmp(*png_set_longjmp_fn(call.png, longjmp, sizeof(jmp_buf))) != 0) {
    png_destroy_write_struct(&call.png, &call.info);
    fputs(kWriteFailed, stderr);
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

  const int32_t width = symbol->width;
  for (int32_t y = 0; y < width; ++y) {
    drawModuleRow(call.row, rowBytes, symbol->data + y * width, width, moduleSize);
    writeRepeatedRow(call, moduleSize);
  }

  memset(call.row, kLightByte, rowBytes);
  writeRepeatedRow(call, marginRows);

  png_write_end(call.png, call.info);
  return kPngWritten;
}

WriteOutcome writePNGFile(const QRcode* symbol, const char* path, int32_t moduleSize, int32_t dpi) {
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
    return WriteOutcome::kFailedNoFile;
  }

  call.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (call.png == nullptr) return failPngWriteCall(call, "Failed to initialize PNG writer.\n");
  call.info = png_create_info_struct(call.png);
  if (call.info == nullptr) return failPngWriteCall(call, "Failed to initialize PNG write.\n");

  const int status = writeImage(call, symbol, side, rowBytes, moduleSize, dpi);
  const WriteOutcome outcome = failedOutcome(call);
  // A write counts only once its stream was closed or flushed without an error.
  const bool streamWritten = releasePngWriteCall(call);
  if (status != kPngWritten) return outcome;
  if (!streamWritten) {
    fputs(kWriteFailed, stderr);
    return outcome;
  }
  return WriteOutcome::kWritten;
}

}  // namespace

int writePNG(const QRcode* symbol, const char* path, int32_t moduleSize, int32_t dpi) {
  return writePNGFile(symbol, path, moduleSize, dpi) == WriteOutcome::kWritten ? kPngWritten
                                                                               : kPngWriteFailed;
}

// ---- parameter readers ------------------------------------------------------------------------------

int32_t getIntParam(EXTCompInfo* call, int32_t n) {
  tag_EXTParamInfo* record = ECOfindParamNum(call, n);
  if (record == nullptr || record->value == nullptr) return kMissingInt;
  EXTfldval value(record->value);
  return value.getLong();
}

namespace {

// getAsciiParam, telling its caller whether the text is whole as a zero-terminated string: false
// when it had to be shortened (more than 255 characters, or more than `size` bytes of UTF-8) or
// holds the character 0, at which a reader of the buffer sees it end.
bool readAsciiParam(EXTCompInfo* call, int32_t n, int32_t size, char* buf) {
  buf[0] = 0;
  tag_EXTParamInfo* record = ECOfindParamNum(call, n);
  if (record == nullptr || record->value == nullptr) return true;

  EXTfldval value(record->value);
  const strxxx& held = value.getChar(false);  // the host's string: copied at once
  const str255 text(held);
  bool whole = held.length() <= text.length();

  const CHRconvToBytes utf8(text.cString(), text.length());
  int32_t length = utf8.len();
  if (std::memchr(utf8.dataPtr(), 0, length) != nullptr) whole = false;
  if (length > size) {
    length = size > 0 ? size - 1 : 0;  // a size below 1 leaves room for the zero alone
    whole = false;
  }
  std::memcpy(buf, utf8.dataPtr(), length);
  buf[length] = 0;
  return whole;
}

}  // namespace

void getAsciiParam(EXTCompInfo* call, int32_t n, int32_t size, char* buf) {
  readAsciiParam(call, n, size, buf);
}

char* getAsciiParamAsBuffer(EXTCompInfo* call, int32_t n) {
  tag_EXTParamInfo* record = ECOfindParamNum(call, n);
  if (record == nullptr || record->value == nullptr) return nullptr;

  int32_t count = 0;
  // The working buffer is too large for the stack of a host's calling thread.
  std::unique_ptr<qchar, void (*)(void*)> work(
      static_cast<qchar*>(std::malloc(kLongTextWorkBytes)), std::free);
  if (!work) return nullptr;

  EXTfldval value(record->value);
  value.getChar(kLongTextMaxChars, work.get(), count, false);
  if (count < 0 || count > kLongTextMaxChars) count = 0;  // never trust a count past the buffer
  work.get()[count] = 0;

  const CHRconvToBytes utf8(work.get(), count);
  char* result = static_cast<char*>(std::malloc(static_cast<size_t>(utf8.len()) + 2));
  if (result == nullptr) return nullptr;
  std::memcpy(result, utf8.dataPtr(), utf8.len());
  result[utf8.len()] = 0;
  return result;
}

// ---- path conversion --------------------------------------------------------------------------------

namespace {

// pathToPOSIX, telling its caller whether the path was converted whole: false when the host got
// only its first 255 characters (a path of at most 255 characters can decode to more: a
// character that UTF-8 cannot hold was written as the four characters "!BAD"), when the host's
// POSIX form was longer than the 255 characters of the answer, or when the converted path had to
// be cut to fit `size`.
bool convertPathToPOSIX(char* path, int32_t size) {
  const int32_t length = byteLength(path);
  if (std::memchr(path, ':', length) == nullptr) return true;

  str255 answer;
  str255 hfsPath;
  hfsPath.setUtf8(path, length);
  const bool answerWhole = ECOconvertHFSToPosix(hfsPath, answer) != kConversionCut;
  bool whole = answerWhole && (hfsPath.length() < str255::kCapacity ||
                               CHRconvFromBytes(path, length).len() <= str255::kCapacity);

  const CHRconvToBytes utf8(answer.cString(), answer.length());
  int32_t converted = utf8.len();
  if (converted + 1 > size) {
    converted = size > 0 ? size - 1 : 0;  // a size below 1 leaves room for the zero alone
    whole = false;
  }
  std::memcpy(path, utf8.dataPtr(), converted);
  path[converted] = 0;
  return whole;
}

}  // namespace

void pathToPOSIX(char* path, int32_t size) { convertPathToPOSIX(path, size); }

void getPathParam(EXTCompInfo* call, int32_t n, int32_t size, char* buffer) {
  getAsciiParam(call, n, size, buffer);
  pathToPOSIX(buffer, size);
}

// ---- value conversions ------------------------------------------------------------------------------

double getDouble(EXTfldval& value) {
  double number = 0;
  value.getNum(number, kNumberSlot);
  return number;
}

int32_t getInt(EXTfldval& value) { return value.getLong(); }

char* getString(EXTfldval& value) {
  str255 text;
  value.getChar(text, false);
  const CHRconvToBytes utf8(text.cString(), text.length());
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(utf8.len()) + 1));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, utf8.dataPtr(), utf8.len());
  buffer[utf8.len()] = 0;
  return buffer;
}

SysStringRef getStringRef(EXTfldval& value) {
  str255 text;
  value.getChar(text, false);
  return text.getCFStringRef();
}

SysStringRef getPathRef(EXTfldval& value) {
  str255 text;
  value.getChar(text, false);
  const CHRconvToBytes utf8(text.cString(), text.length());

  char path[kPathBufferSize];
  const int32_t length = utf8.len() < kPathSize ? utf8.len() : kPathSize;
  std::memcpy(path, utf8.dataPtr(), length);
  path[length] = 0;
  pathToPOSIX(path, kPathRefSize);

  str255 posixPath;
  posixPath.setUtf8(path, byteLength(path));
  return posixPath.getCFStringRef();
}

EXTqlist* getList(EXTfldval& value, unsigned char flag) { return value.getList(flag != 0); }
