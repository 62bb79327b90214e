/*
 * Turns the fuzzer's bytes into texts and host values, and compares, prints and reports them for
 * the targets. consumeValue picks a kind and calls consumeText for its texts; both draw from the
 * same provider, so the order of the draws decides what a saved input means, and changing it gives
 * old inputs new meanings. Reports rest on state kept for the whole process: setUpOutput sets the
 * descriptor, setContext replaces the context text, and fail writes both parts of the report
 * before it aborts.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utf8.h"

namespace fuzzsupport {

namespace {

// Plain standard error serves until setUpOutput has made its copy, and also when dup fails.
int reportDescriptor = STDERR_FILENO;
std::string reportContext;

constexpr size_t kMaxListRows = 3;
constexpr size_t kMaxNameChars = 40;
constexpr size_t kMaxValueChars = 300;
constexpr size_t kMaxRepeatedValueChars = 40000;  // past the long reader's 32000 characters
constexpr size_t kMaxBinaryBytes = 64;

// No "/" anywhere, and no name ".." between colons (nor at either end).
void applyNoSlash(std::u32string& text) {
  for (char32_t& c : text) {
    if (c == U'/') c = U'_';
  }
  size_t start = 0;
  // The bound is inclusive so that a last name is still examined when start equals the size; an
  // end at the size then moves start past it and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(U':', start);
    if (end == std::u32string::npos) end = text.size();
    // Only a name of exactly two dots changes, and the length stays the same: "a:..:b" becomes
    // "a:._:b", while "..." is kept.
    if (end - start == 2 && text[start] == U'.' && text[start + 1] == U'.') text[start + 1] = U'_';
    start = end + 1;
  }
}

}  // namespace

void setUpOutput() {
  const int copy = dup(STDERR_FILENO);
  if (copy >= 0) reportDescriptor = copy;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot send stdout to /dev/null");
}

void setContext(std::string context) { reportContext = std::move(context); }

void fail(const char* format, ...) {
  char message[8192];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  // dprintf writes straight to the descriptor without a stdio buffer, so the report is out before
  // abort ends the process. Messages longer than 8191 bytes arrive cut.
  dprintf(reportDescriptor, "\n==== broken invariant: %s\n%s\n", message, reportContext.c_str());
  std::abort();
}

std::u32string consumeText(FuzzedDataProvider& in, size_t maxChars, size_t maxRepeatedChars,
                           TextRule rule) {
  enum Encoding { Ascii, Wide16, Wide32, Utf8, kEncodings };
  const int encoding = in.ConsumeIntegralInRange<int>(0, kEncodings - 1);
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, maxChars);
  std::u32string text;
  switch (encoding) {
    case Ascii:
      for (uint8_t byte : in.ConsumeBytes<uint8_t>(count)) text += static_cast<char32_t>(byte);
      break;
    case Wide16: {
      const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(2 * count);
      // The provider may return fewer bytes than asked, so a single byte left at the end is
      // dropped. The low byte comes first: 0x41, 0x01 gives 0x0141. Surrogates are kept as they
      // are.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char32_t>(bytes[i] | bytes[i + 1] << 8);
      }
      break;
    }
    case Wide32: {
      const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(4 * count);
      for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        uint32_t c = 0;
        std::memcpy(&c, &bytes[i], sizeof c);
        text += static_cast<char32_t>(c);
      }
      break;
    }
    default:
      text = decodedUtf8(in.ConsumeBytesAsString(count));
      break;
  }
  // An empty text must stop here, because the next line divides by its size. A maximum of 0 turns
  // repetition off without drawing the boolean.
  if (!text.empty() && maxRepeatedChars > text.size() && in.ConsumeBool()) {
    // With 300 characters and a maximum of 40000, up to 133 copies are made, 39900 characters in
    // all.
    const size_t times = in.ConsumeIntegralInRange<size_t>(1, maxRepeatedChars / text.size());
    const std::u32string once = text;
    for (size_t i = 1; i < times; ++i) text += once;
  }
  // The rule must come after the repetition, since joining copies can make a forbidden name: "."
  // taken twice is "..".
  if (rule == TextRule::NoSlash) applyNoSlash(text);
  return text;
}

host::Value consumeValue(FuzzedDataProvider& in, TextRule rule) {
  host::Value value;
  // The range ends at Calculation, so a kind placed after it in the enum would not be drawn.
  value.kind = static_cast<host::ValueKind>(
      in.ConsumeIntegralInRange<int>(0, static_cast<int>(host::ValueKind::Calculation)));
  switch (value.kind) {
    case host::ValueKind::Character:
    case host::ValueKind::Calculation:
      value.text = consumeText(in, kMaxValueChars, kMaxRepeatedValueChars, rule);
      break;
    case host::ValueKind::Integer:
      value.integer = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-100, 700)
                                       : in.ConsumeIntegral<int32_t>();
      break;
    case host::ValueKind::Number: {
      // Copying raw bits lets NaNs, infinities and negative zero occur.
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();
      std::memcpy(&value.number, &bits, sizeof value.number);
      break;
    }
    case host::ValueKind::Boolean:
      value.boolean = in.ConsumeBool();
      break;
    case host::ValueKind::Binary:
      value.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxBinaryBytes));
      value.fieldType = in.ConsumeIntegral<int32_t>();
      value.subtype = in.ConsumeIntegral<int32_t>();
      break;
    case host::ValueKind::List:
      for (size_t i = in.ConsumeIntegralInRange<size_t>(0, kMaxListRows); i > 0; --i) {
        host::ListRow row;
        row.id = in.ConsumeIntegral<int32_t>();
        row.name = consumeText(in, kMaxNameChars, 0, rule);
        value.rows.push_back(row);
      }
      break;
    case host::ValueKind::Empty:
      break;
  }
  return value;
}

// Every field listed is compared whatever the kind is, so leftovers in a field the kind does not
// use count as a difference. The number is compared bit by bit: a NaN equals its own copy, while
// 0.0 and -0.0 differ.
bool sameValue(const host::Value& a, const host::Value& b) {
  if (a.kind != b.kind || a.text != b.text || a.integer != b.integer || a.boolean != b.boolean ||
      a.bytes != b.bytes || a.fieldType != b.fieldType || a.subtype != b.subtype ||
      std::memcmp(&a.number, &b.number, sizeof a.number) != 0 || a.rows.size() != b.rows.size()) {
    return false;
  }
  for (size_t i = 0; i < a.rows.size(); ++i) {
    const host::ListRow& x = a.rows[i];
    const host::ListRow& y = b.rows[i];
    if (x.id != y.id || x.name != y.name || x.returnType != y.returnType ||
        x.paramCount != y.paramCount || x.flags != y.flags || x.extendedFlags != y.extendedFlags) {
      return false;
    }
  }
  return true;
}

std::u32string hostTextOf(host::Host& host, fldval* value) {
  const HostServices* services = host.services();
  // The caller's setting is remembered and put back after the read, because the result's length is
  // taken from the count that the service writes.
  const bool fault = host.faults().textLeavesCountUntouched;
  host.faults().textLeavesCountUntouched = false;
  const int64_t length = services->valueTextLength(value);
  std::vector<qchar> chars(static_cast<size_t>(length > 0 ? length : 0));
  int64_t count = 0;
  services->valueGetText(value, chars.data(), length, &count, 0);
  host.faults().textLeavesCountUntouched = fault;
  return std::u32string(chars.begin(), chars.begin() + count);
}

std::string utf8Of(const std::u32string& text, size_t max) {
  // The cut is made in characters before encoding, so no multi-byte sequence is split.
  const std::vector<qchar> chars(text.begin(), text.begin() + std::min(max, text.size()));
  return utf8Encode(chars.data(), chars.size());
}

std::u32string decodedUtf8(const std::string& bytes) {
  const std::vector<qchar> chars = utf8Decode(bytes.data(), bytes.size());
  return std::u32string(chars.begin(), chars.end());
}

std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // The backslash is escaped too, as \x5C, so that a literal "\x41" in the input cannot be
    // mistaken for an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace fuzzsupport
