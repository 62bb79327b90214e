// What the fuzz targets share: host values and texts made from the fuzzer's bytes, value
// comparison, the host's own reading of a value's text, and the way a broken invariant ends the
// run.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <string>

#include "host.h"

namespace fuzzsupport {

// Keeps a copy of the standard error descriptor for invariant reports, so that they are seen
// also when libFuzzer hides the target's own output (-close_fd_mask); sends standard output,
// where a PNG for the path "-" goes, to /dev/null. Call once, from LLVMFuzzerInitialize.
void setUpOutput();

// What a report of a broken invariant shows after its message: the input as the target made it.
void setContext(std::string context);

// Reports a broken invariant (printf-style) and the context, and aborts, so that libFuzzer keeps
// the input.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Which characters a made-up text may hold.
enum class TextRule {
  Any,       // every 32-bit value
  NoSlash,   // no "/", and no ".." between colons: as a host path it names nothing outside the
             // working folder or a volume's folder
};

// A text of at most `maxChars` characters (before an optional repetition that makes long texts
// from short inputs, up to `maxRepeatedChars`), in one of several encodings of the bytes: ASCII,
// 16-bit, 32-bit characters, or UTF-8 decoded strictly by the host.
std::u32string consumeText(FuzzedDataProvider& in, size_t maxChars, size_t maxRepeatedChars,
                           TextRule rule);

// A host value of any kind: empty, character, integer, number (any bit pattern), boolean, binary,
// list or calculation; texts follow `rule`.
host::Value consumeValue(FuzzedDataProvider& in, TextRule rule);

bool sameValue(const host::Value& a, const host::Value& b);

// The value's whole text as the host gives it through its text service (with the fault that
// leaves the count untouched switched off for the read).
std::u32string hostTextOf(host::Host& host, fldval* value);

// The characters, at most `max` of them, as UTF-8 by the system's rule.
std::string utf8Of(const std::u32string& text, size_t max = std::u32string::npos);
// The characters of UTF-8 bytes, decoded strictly as the host and complib decode them.
std::u32string decodedUtf8(const std::string& bytes);

// The bytes with every one outside printable ASCII written as \xNN, for reports.
std::string printable(const std::string& bytes);

}  // namespace fuzzsupport

#endif
