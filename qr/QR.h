// The QR code component: an external component whose two static methods encode a text as a
// QR Code symbol and render it as a two-colour PNG image, written to a file (method 0) or stored
// as binary data in the caller's value (method 1).
//
// This header declares what the component offers besides its exported entry point, so that
// tests and benchmarks can call the pieces directly.
#ifndef QR_H
#define QR_H

#include <cstdint>
#include <functional>

#include <qrencode.h>

#include "complib.h"

// ---- entry point --------------------------------------------------------------------------------

// Every message of the host reaches the component here.
extern "C" __attribute__((visibility("default"))) int32_t QRWndProc(HWNDstruct* window,
                                                                    int64_t message,
                                                                    uint64_t word1,
                                                                    uint64_t word2,
                                                                    EXTCompInfo* call);

// Carries out one static method call; always true.
bool staticMethod(EXTCompInfo* call);

// The two static methods. n is the number of parameter values passed (of the first 20
// parameters, those that have a value); both read their parameters by number from `call` and
// leave `wrappers` and `result` untouched. Both report false when n < 2.
bool doQREncode2File(int32_t n, EXTfldval** wrappers, EXTfldval& result, EXTCompInfo* call);
bool doQREncode2Field(int32_t n, EXTfldval** wrappers, EXTfldval& result, EXTCompInfo* call);

// ---- encoding -------------------------------------------------------------------------------------

struct EncodingOptions {
  int32_t version;     // 0 to 40; 0 asks for the smallest version that holds the text
  int32_t level;       // 0 to 3: L, M, Q, H
  int32_t moduleSize;  // 1 to 20 pixels
  int32_t dpi;         // 50 to 600
};

// The raw integer of a parameter by its number; -99 when it is missing.
using RawParamReader = std::function<int32_t(int32_t paramNumber)>;

// Turns n and the raw integers of parameters 3 to 6 into the encoding options. The reader is
// called for parameters 3, 4, 5 and 6 in that order, each only when n reaches its number.
// version: default 2, below 0 or above 40 gives 2; level: default 0, clamped to 0..3;
// module size: default 3, clamped to 1..20; dpi: default 72, below 50 or above 600 gives 72.
EncodingOptions applyParameterRules(int32_t n, const RawParamReader& readRaw);

// Encodes the text (its bytes up to the first zero byte, one 8-bit segment) and writes the PNG
// to `path` (a POSIX path, or "-" for standard output). True when a PNG was written; no symbol
// (an empty text, a text too long for the level) writes nothing and gives false.
bool encodeToPNG(const char* text, const char* path, const EncodingOptions& options);

// Renders the symbol as a 1-bit palette PNG with a 4-module light margin: index 0 black for dark
// modules, index 1 white, both opaque; the resolution in a pHYs chunk in pixels per metre.
// `path` "-" is standard output. Answers 0 on success and 1 after any failure, which it reports
// on standard error; the image counts as written only once its file was closed (standard output
// flushed) without an error. The image is streamed row by row; it is never held whole.
int writePNG(const QRcode* symbol, const char* path, int32_t moduleSize, int32_t dpi);

// ---- parameter readers ----------------------------------------------------------------------------

// Parameter n as a 32-bit integer by the host's conversion; -99 when missing or without value.
int32_t getIntParam(EXTCompInfo* call, int32_t n);
// Parameter n as zero-terminated UTF-8 in `buf` (at least size + 1 bytes): its first 255
// characters; when their UTF-8 takes more than `size` bytes it is cut to size - 1 (to nothing for
// a size below 1). Empty when missing.
void getAsciiParam(EXTCompInfo* call, int32_t n, int32_t size, char* buf);
// Parameter n as a new zero-terminated UTF-8 buffer of its first 32000 characters, which the
// caller frees with free(); null when missing or when memory runs short.
char* getAsciiParamAsBuffer(EXTCompInfo* call, int32_t n);

// ---- paths ----------------------------------------------------------------------------------------

// Converts the zero-terminated UTF-8 path in `path` in place when it holds a ":": the host
// converts its first 255 characters from the colon-separated form, and at most size - 1 bytes of
// the answer's UTF-8 and a zero are written back (the zero alone for a size below 1). A path
// without ":" is left untouched.
void pathToPOSIX(char* path, int32_t size);
// Parameter n read as getAsciiParam reads it, then converted as pathToPOSIX converts it.
void getPathParam(EXTCompInfo* call, int32_t n, int32_t size, char* buffer);

// ---- value conversions ----------------------------------------------------------------------------

double getDouble(EXTfldval& value);
int32_t getInt(EXTfldval& value);
// The value's text (at most 255 characters) as a new zero-terminated UTF-8 buffer, which the
// caller frees; null when it cannot be taken.
char* getString(EXTfldval& value);
// A new system string of the value's text (at most 255 characters); the caller releases it.
SysStringRef getStringRef(EXTfldval& value);
// A new system string of the value's text as a POSIX path; the caller releases it.
SysStringRef getPathRef(EXTfldval& value);
// A new list handle on the value's list, which the caller deletes; null when there is none.
EXTqlist* getList(EXTfldval& value, unsigned char flag);

#endif
