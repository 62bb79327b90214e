// complib's strings and UTF-8 converters, and the system string they make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "complib.h"
#include "sysstring.h"

namespace {

// Checks complib's text handling without a host: 32-bit characters to UTF-8 and back, strings of
// limited length, and the reference-counted system string made from them. The helpers copy a
// converter's or string's characters into a standard container, because a converter's data is only
// good while the converter lives. toBytes and fromBytes are also chained for a round trip, which
// holds for values up to 0x1FFFFF.
std::string toBytes(const std::vector<qchar>& chars) {
  const CHRconvToBytes bytes(chars.data(), static_cast<int32_t>(chars.size()));
  return std::string(bytes.dataPtr(), static_cast<size_t>(bytes.len()));
}

std::vector<qchar> fromBytes(const std::string& bytes) {
  const CHRconvFromBytes chars(bytes.data(), static_cast<int32_t>(bytes.size()));
  return std::vector<qchar>(chars.dataPtr(), chars.dataPtr() + chars.len());
}

// Goes by length() and not by the terminator, so a zero character inside the text is compared as
// well.
std::vector<qchar> charsOf(const strxxx& s) {
  return std::vector<qchar>(s.cString(), s.cString() + s.length());
}

struct Encoding {
  qchar value;
  std::string bytes;
};

TEST(CHRconvToBytes, WritesEachValueInTheUtf8BitLayoutUpToU1FFFFF) {
  // The rows stand on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
  // and 0x10000. Four bytes carry 3 + 6 + 6 + 6 = 21 bits, which makes 0x1FFFFF the last value
  // that fits. The zero is built by count because a std::string made from the literal "\0" would
  // be empty.
  const std::vector<Encoding> table = {
      {'A', "A"},
      {0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xF4\x90\x80\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200000, "!BAD"},
      {0xFFFFFFFF, "!BAD"},
  };
  for (const Encoding& e : table) {
    EXPECT_EQ(toBytes({e.value}), e.bytes) << std::hex << "U+" << e.value;
  }
  // A value that does not fit leaves its neighbours alone. 0xE9 splits into 00011 and 101001,
  // giving C3 A9. The literal is split because the "b" would otherwise be read as another hex
  // digit.
  EXPECT_EQ(toBytes({'a', 0x200000, 0xE9, 'b'}), "a!BAD\xC3\xA9" "b");
  // A null pointer counts as no text, even with a count of 3.
  EXPECT_EQ(CHRconvToBytes(nullptr, 3).len(), 0);
}

struct Decoding {
  std::string bytes;
  std::vector<qchar> chars;
};

TEST(CHRconvFromBytes, DecodesStrictlyAndReplacesEachStrayByte) {
  // A sequence that fails is replaced byte by byte, and decoding goes on with the next byte. So E2
  // 82 followed by "A" gives two U+FFFD and then the "A", and C3 C3 A9 loses only its first byte.
  const std::vector<Decoding> table = {
      {"abc", {'a', 'b', 'c'}},
      {"\xC3\xA9", {0xE9}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xF7\xBF\xBF\xBF", {0x1FFFFF}},        // the largest value of four bytes
      {"\xED\xA0\x80", {0xD800}},              // a surrogate is taken as spelt
      {"\xC0\x80", {0xFFFD, 0xFFFD}},          // an overlong form is not
      {"\x80", {0xFFFD}},                      // a stray continuation byte
      {"\xF8\x88\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xE2\x82", {0xFFFD, 0xFFFD}},          // cut short at the end
      {"\xE2\x82" "A", {0xFFFD, 0xFFFD, 'A'}},  // cut short by a plain byte
      {"\xC3" "\xC3\xA9", {0xFFFD, 0xE9}},     // a lead byte cut short by another lead
      {"", {}},
  };
  for (const Decoding& d : table) EXPECT_EQ(fromBytes(d.bytes), d.chars) << d.bytes;
}

TEST(CHRconvFromBytes, GivesBackWhatCHRconvToBytesWrote) {
  std::vector<qchar> all;
  // The stride of 1019 gives 2059 values spread over the whole range, the last being 2097102. It
  // steps over most of the ends of the ranges, so these are added by the next loop.
  for (qchar c = 0; c <= 0x1FFFFF; c += 0x3FB) all.push_back(c);
  for (qchar c : {0x7F, 0x80, 0x7FF, 0x800, 0xD800, 0xDFFF, 0xFFFF, 0x10000, 0x10FFFF, 0x110000,
                  0x1FFFFF}) {
    all.push_back(c);
  }
  EXPECT_EQ(fromBytes(toBytes(all)), all);

  const std::string bytes = toBytes(all);
  str255 s;
  s.setUtf8(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Decoding into a str255 stops after 255 characters, however many bytes are left.
  EXPECT_EQ(charsOf(s), std::vector<qchar>(all.begin(), all.begin() + 255));
}

TEST(Str255, KeepsAtMost255Characters) {
  std::vector<qchar> long300;
  for (qchar i = 0; i < 300; ++i) long300.push_back('a' + i % 26);
  const std::vector<qchar> first255(long300.begin(), long300.begin() + 255);

  const str255 made(long300.data(), 300);
  EXPECT_EQ(made.length(), 255);
  EXPECT_EQ(charsOf(made), first255);
  // The terminator follows the 255 characters, so the string needs room for 256.
  EXPECT_EQ(made.cString()[255], 0u);

  str255 set;
  // 254 is one below the limit and is kept whole, while 256 below is one above and loses its last
  // character.
  set.setChars(long300.data(), 254);
  EXPECT_EQ(set.length(), 254);
  set.setChars(long300.data(), 256);
  EXPECT_EQ(charsOf(set), first255);
  set.setChars(long300.data(), -1);  // a count below zero keeps nothing
  EXPECT_EQ(set.length(), 0);
  EXPECT_EQ(set.cString()[0], 0u);

  std::string e300;
  // 300 characters of two bytes each make 600 bytes. Keeping 255 characters, or 510 bytes, shows
  // that the limit counts characters and not bytes.
  for (int i = 0; i < 300; ++i) e300 += "\xC3\xA9";
  str255 decoded;
  decoded.setUtf8(e300.data(), static_cast<int32_t>(e300.size()));
  EXPECT_EQ(charsOf(decoded), std::vector<qchar>(255, 0xE9));

  str255 copied(made);
  EXPECT_EQ(charsOf(copied), first255);
  // The copy is made shorter before it is assigned, so that the assignment has to carry the new
  // length of 3 too.
  copied.setChars(long300.data(), 3);
  str255 assigned;
  assigned = copied;
  EXPECT_EQ(charsOf(assigned), (std::vector<qchar>{'a', 'b', 'c'}));
}

TEST(SysString, LivesUntilItsLastReferenceIsReleased) {
  // The count covers the whole process, so the test compares it with this starting value and not
  // with 0.
  const int64_t before = sysStringLiveCount();
  const qchar chars[] = {'p', 0xE9, 0x1F600};
  const str255 s(chars, 3);
  // The caller gets the string with one reference and must release it.
  SysStringRef string = s.getCFStringRef();
  EXPECT_EQ(sysStringLiveCount(), before + 1);
  EXPECT_EQ(sysStringLength(string), 3);
  EXPECT_EQ(std::vector<qchar>(sysStringCharacters(string), sysStringCharacters(string) + 3),
            std::vector<qchar>(chars, chars + 3));

  // Retaining gives back the same pointer with a second reference, so the first release leaves the
  // string alive and the second ends it.
  EXPECT_EQ(sysStringRetain(string), string);
  sysStringRelease(string);
  EXPECT_EQ(sysStringLiveCount(), before + 1);
  EXPECT_EQ(sysStringLength(string), 3);
  sysStringRelease(string);
  EXPECT_EQ(sysStringLiveCount(), before);

  // The temporary str255 is gone after this statement, so the system string cannot lean on its
  // characters. An empty one has to be released like any other.
  SysStringRef none = str255().getCFStringRef();
  EXPECT_EQ(sysStringLength(none), 0);
  sysStringRelease(none);
  EXPECT_EQ(sysStringLiveCount(), before);
}

}  // namespace
