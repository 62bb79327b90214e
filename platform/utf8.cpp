#include "utf8.h"

namespace {

constexpr qchar kLargestWritable = 0x1FFFFF;
constexpr char kBadCharacter[] = "!BAD";

void append(std::string& out, qchar c) {
  if (c > kLargestWritable) {
    out += kBadCharacter;
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The number of continuation bytes that `lead` announces, or -1 when it cannot begin a sequence.
int continuationsAfter(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead < 0xC0) return -1;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  return -1;
}

// By the number of continuation bytes: the value bits of the lead byte, and the smallest value
// that the sequence may spell (a smaller one has a shorter form).
constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
constexpr qchar kShortestFrom[] = {0, 0x80, 0x800, 0x10000};

}  // namespace

std::string utf8Encode(const qchar* chars, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) append(out, chars[i]);
  return out;
}

std::vector<qchar> utf8Decode(const char* bytes, size_t count) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  std::vector<qchar> out;
  out.reserve(count);
  size_t i = 0;
  while (i < count) {
    const int more = continuationsAfter(in[i]);
    bool wellFormed = more >= 0 && i + more < count;
    for (int k = 1; wellFormed && k <= more; ++k) wellFormed = (in[i + k] & 0xC0) == 0x80;
    qchar c = wellFormed ? in[i] & kLeadBits[more] : 0;
    for (int k = 1; wellFormed && k <= more; ++k) c = (c << 6) | (in[i + k] & 0x3F);
    // An overlong form is ill-formed too: otherwise C0 AF would read as "/" and C0 80 as a zero.
    wellFormed = wellFormed && c >= kShortestFrom[more];
    if (!wellFormed) {
      out.push_back(kReplacementCharacter);
      ++i;
      continue;
    }
    out.push_back(c);
    i += more + 1;
  }
  return out;
}
