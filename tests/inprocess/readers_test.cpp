// The parameter readers against the stand-in host: a missing record or a record without a value,
// the host's conversions, the character and byte limits with 2-, 3- and 4-byte characters, and
// the UTF-8 of every character value. Expected bytes are spelt out here, not converted.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "QR.h"
#include "bound_host.h"

namespace {

// How a case gives the call its parameter: no record at all, a record without a value, or a
// record with a value.
enum class Record { Absent, WithoutValue, Present };

// One element is one character whatever its UTF-8 length, so `count` is in the unit of the
// readers' character limits.
std::u32string repeated(size_t count, char32_t c) { return std::u32string(count, c); }

std::string repeatedBytes(size_t count, const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += bytes;
  return out;
}

// a, b, ... z, a, b, ...: a text whose cut point shows in its content.
std::u32string alphabet(size_t count) {
  std::u32string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char32_t>(U'a' + i % 26);
  return text;
}

// The UTF-8 of alphabet(count), as each letter takes one byte. The last letter tells where a cut
// fell: 255 bytes end in 'u' (254 % 26 = 20).
std::string alphabetBytes(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

const std::string kE = "\xC3\xA9";              // U+00E9, 2 bytes
const std::string kEuro = "\xE2\x82\xAC";       // U+20AC, 3 bytes
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes

// Gives the call its parameter 1 as the case asks.
void addParameter(host::Call& call, Record record, const host::Value& value) {
  if (record == Record::WithoutValue) call.paramWithoutValue();
  if (record == Record::Present) call.param(value);
}

class Readers : public BoundHostTest {
 protected:
  // No reader asks the host for a value or changes the one it reads.
  void expectParameterUntouched(const host::Call& call, Record record, const host::Value& value) {
    EXPECT_EQ(host.countEvents("valueCreate"), 0u);
    EXPECT_EQ(host.countEvents("valueSetText"), 0u);
    EXPECT_EQ(host.countEvents("valueSetBinary"), 0u);
    // Only a present record has a value to look at. It has to equal what went in even when the
    // reader's answer was cut: 300 characters stay 300 in the host.
    if (record == Record::Present) {
      EXPECT_EQ(call.paramValue(1).kind, value.kind);
      EXPECT_EQ(call.paramValue(1).text, value.text);
      EXPECT_EQ(call.paramValue(1).integer, value.integer);
    }
  }
};

// ---- getIntParam -------------------------------------------------------------------------------

struct IntCase {
  const char* name;
  Record record;
  host::Value value;
  int32_t n;  // the number read; the call's one parameter is number 1
  int32_t expected;
};

TEST_F(Readers, IntParamIsTheHostsIntegerOrMinus99WhenMissing) {
  // -99 stands both for a missing parameter and for a real value of -99. Numbers 257 and -255 are
  // tried because both become 1 when cut to 8 bits (257 - 256, -255 + 256), which would wrongly
  // find the one parameter.
  const IntCase cases[] = {
      {"no record", Record::Absent, host::empty(), 1, -99},
      {"record without value", Record::WithoutValue, host::empty(), 1, -99},
      {"value -99 reads as missing", Record::Present, host::integer(-99), 1, -99},
      {"plain integer", Record::Present, host::integer(7), 1, 7},
      {"no range is applied", Record::Present, host::integer(1000), 1, 1000},
      {"lowest 32-bit integer", Record::Present, host::integer(INT32_MIN), 1, INT32_MIN},
      {"a text by the host's conversion", Record::Present, host::textUtf8("12 apples"), 1, 12},
      {"a number rounded by the host", Record::Present, host::number(2.6), 1, 3},
      {"number 2 of a call with one parameter", Record::Present, host::integer(5), 2, -99},
      {"number 0 is no parameter", Record::Present, host::integer(5), 0, -99},
      {"number 257 does not wrap to 1", Record::Present, host::integer(5), 257, -99},
      {"negative number", Record::Present, host::integer(5), -255, -99},
  };
  for (const IntCase& c : cases) {
    host.clearEvents();
    host::Call call(host, 0);
    addParameter(call, c.record, c.value);
    EXPECT_EQ(getIntParam(call.info(), c.n), c.expected) << c.name;
    // The returned number can't tell a stored -99 from a missing parameter, but the event can: the
    // host is asked once for a value that exists and not at all otherwise.
    const bool found = c.record == Record::Present && c.n == 1;
    EXPECT_EQ(host.countEvents("valueGetLong"), found ? 1u : 0u) << c.name;
    expectParameterUntouched(call, c.record, c.value);
  }
}

// ---- getAsciiParam -----------------------------------------------------------------------------

struct ShortTextCase {
  const char* name;
  Record record;
  // Characters up to U+1FFFFF are encoded by the plain bit pattern, surrogates and values above
  // U+10FFFF included. U+200000 needs more than the 21 bits that four bytes carry, and the text
  // !BAD stands in its place.
  std::u32string text;
  int32_t size;
  std::string expected;  // the bytes before the terminating zero (a zero inside included)
};

TEST_F(Readers, AsciiParamKeeps255CharactersAndAtMostSizeBytes) {
  // The character limit comes first, then the byte limit: a text of more than size bytes is cut to
  // size - 1, not to size. 254 * 2 + 3 = 511 bytes fit size 511, but 128 * 4 = 512 become 510,
  // which is 127 whole characters (508 bytes) and two bytes of the next. Of six bytes with size 5,
  // four remain.
  const ShortTextCase cases[] = {
      {"no record", Record::Absent, U"", 511, ""},
      {"record without value", Record::WithoutValue, U"", 511, ""},
      {"empty value", Record::Present, U"", 511, ""},
      {"short text", Record::Present, U"QR code", 511, "QR code"},
      {"300 characters: the first 255", Record::Present, alphabet(300), 511, alphabetBytes(255)},
      {"300 two-byte characters: 255 of them, 510 bytes", Record::Present, repeated(300, U'é'),
       511, repeatedBytes(255, kE)},
      {"255 two-byte characters stay whole", Record::Present, repeated(255, U'é'), 511,
       repeatedBytes(255, kE)},
      {"511 bytes stay whole", Record::Present, repeated(254, U'é') + U'€', 511,
       repeatedBytes(254, kE) + kEuro},
      {"512 bytes become 510: a cut inside the 128th character", Record::Present,
       repeated(128, U'😀'), 511, repeatedBytes(127, kSmile) + kSmile.substr(0, 2)},
      {"size 1020 never cuts", Record::Present, repeated(255, U'😀'), 1020,
       repeatedBytes(255, kSmile)},
      {"exactly size bytes stay whole", Record::Present, U"abcde", 5, "abcde"},
      {"size + 1 bytes become size - 1", Record::Present, U"abcdef", 5, "abcd"},
      {"size 1 keeps one byte", Record::Present, U"a", 1, "a"},
      {"size 1 cuts two bytes to none", Record::Present, U"ab", 1, ""},
      {"size 0 gives an empty text", Record::Present, U"ab", 0, ""},
      {"a character 0 inside", Record::Present, std::u32string(U"ab\0cd", 5), 511,
       std::string("ab\0cd", 5)},
      {"above U+1FFFFF: !BAD", Record::Present, U"\U00200000", 511, "!BAD"},
      {"surrogate: three bytes", Record::Present, std::u32string(1, char32_t{0xD800}), 511,
       "\xED\xA0\x80"},
      {"above U+10FFFF: four bytes", Record::Present, std::u32string(1, char32_t{0x110000}), 511,
       "\xF4\x90\x80\x80"},
      {"U+1FFFFF: four bytes", Record::Present, std::u32string(1, char32_t{0x1FFFFF}), 511,
       "\xF7\xBF\xBF\xBF"},
  };
  constexpr char kUnwritten = 0x5A;
  constexpr size_t kGuard = 16;
  for (const ShortTextCase& c : cases) {
    host.clearEvents();
    host::Call call(host, 0);
    const host::Value value = host::text(c.text);
    addParameter(call, c.record, value);
    for (int read = 0; read < 2; ++read) {  // a second read answers the same
      // A text of exactly size bytes stays whole and its zero follows at index size, so the
      // caller's buffer needs size + 1 bytes: "abcde" with size 5 fills indexes 0 to 5.
      std::string buffer(static_cast<size_t>(c.size) + 1 + kGuard, kUnwritten);
      getAsciiParam(call.info(), 1, c.size, buffer.data());
      const size_t length = c.expected.size();
      EXPECT_EQ(buffer.substr(0, length), c.expected) << c.name;
      EXPECT_EQ(buffer[length], '\0') << c.name;
      // Everything behind the zero must still be filler, so the reader may neither pad the buffer
      // nor leave the tail of a longer text that it cut.
      EXPECT_EQ(buffer.substr(length + 1), std::string(buffer.size() - length - 1, kUnwritten))
          << c.name << ": bytes after the zero were written";
    }
    if (c.record == Record::Present) {
      // One request for each of the two reads, so no answer is kept between them. ASSERT stops
      // here when the count is wrong, because element 0 is taken next.
      ASSERT_EQ(host.countEvents("valueGetText"), 2u) << c.name;
      EXPECT_EQ(host.eventsNamed("valueGetText")[0].args[1], "0") << c.name;
    } else {
      // A missing value is found without asking the host, in both reads.
      EXPECT_TRUE(host.events().empty()) << c.name;
    }
    expectParameterUntouched(call, c.record, value);
  }
}

// ---- getAsciiParamAsBuffer ---------------------------------------------------------------------

struct LongTextCase {
  const char* name;
  Record record;
  std::u32string text;
  std::optional<std::string> expected;  // none: no buffer
  bool countUntouched = false;          // the host leaves the count as it was
};

TEST_F(Readers, AsciiParamAsBufferKeeps32000CharactersInANewBuffer) {
  // The limit here counts characters and no byte limit follows: 33000 characters of four bytes
  // give 32000 * 4 = 128000 bytes. A missing value gives no buffer, while an empty one gives a
  // buffer with just the zero.
  const LongTextCase cases[] = {
      {"no record", Record::Absent, U"", std::nullopt},
      {"record without value", Record::WithoutValue, U"", std::nullopt},
      {"empty value: a buffer holding the zero byte", Record::Present, U"", ""},
      {"short text", Record::Present, U"QR code", "QR code"},
      {"32000 characters stay whole", Record::Present, alphabet(32000), alphabetBytes(32000)},
      {"32001 characters: the first 32000", Record::Present, alphabet(32001),
       alphabetBytes(32000)},
      {"33000 four-byte characters: 128000 bytes", Record::Present, repeated(33000, U'😀'),
       repeatedBytes(32000, kSmile)},
      {"a character 0 inside is copied with what follows", Record::Present,
       std::u32string(U"ab\0cd", 5), std::string("ab\0cd", 5)},
      {"!BAD, a surrogate and a value above U+10FFFF", Record::Present,
       std::u32string{U'x', char32_t{0x7FFFFFFF}, char32_t{0xDFFF}, char32_t{0x10FFFF + 1}},
       std::string("x!BAD\xED\xBF\xBF\xF4\x90\x80\x80")},
      {"a host that leaves the count alone: empty", Record::Present, U"QR code", "", true},
  };
  for (const LongTextCase& c : cases) {
    host.clearEvents();
    // Assigned for each case, so that the fault never carries over to another. With it set, the
    // count stays what the reader put there before asking, and the expected empty text requires
    // that to be 0.
    host.faults().textLeavesCountUntouched = c.countUntouched;
    host::Call call(host, 0);
    const host::Value value = host::text(c.text);
    addParameter(call, c.record, value);
    // The caller owns the buffer and has to release it with std::free, not delete. The unique_ptr
    // does so at the end of each pass, also after a failed ASSERT, and skips a null pointer.
    const std::unique_ptr<char, void (*)(void*)> buffer(getAsciiParamAsBuffer(call.info(), 1),
                                                        std::free);
    if (!c.expected) {
      EXPECT_EQ(buffer, nullptr) << c.name;
      EXPECT_TRUE(host.events().empty()) << c.name;
      continue;
    }
    ASSERT_NE(buffer, nullptr) << c.name;
    // Built from a length, not from the pointer alone, which would end at the first zero: "ab\0cd"
    // has to match in all 5 bytes.
    EXPECT_EQ(std::string(buffer.get(), c.expected->size()), *c.expected) << c.name;
    EXPECT_EQ(buffer.get()[c.expected->size()], '\0') << c.name;
    ASSERT_EQ(host.countEvents("valueGetText"), 1u) << c.name;
    EXPECT_EQ(host.eventsNamed("valueGetText")[0].args, (std::vector<std::string>{"32000", "0"}))
        << c.name;
    expectParameterUntouched(call, c.record, value);
  }
}

}  // namespace
