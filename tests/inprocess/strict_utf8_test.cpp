// The strict UTF-8 reading: only the shortest form of a character decodes, every other byte
// becomes U+FFFD, both in the system's decoder and in complib's converter; and through static
// method 0, bytes that spell "/" or a zero the long way neither leave the caller's folder nor cut
// the text.
#include <string>
#include <vector>

#include "complib.h"
#include "method_call.h"
#include "png_chunks.h"
#include "qr_readback.h"
#include "utf8.h"

using namespace testsupport;

namespace {

constexpr qchar R = kReplacementCharacter;
const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

struct Decoding {
  const char* name;
  std::string bytes;
  std::vector<qchar> chars;
};

TEST(StrictUtf8, DecodesOnlyTheShortestFormAndReplacesEveryOtherByte) {
  const std::vector<Decoding> table = {
      {"\"/\" in two bytes", "\xC0\xAF", {R, R}},
      {"\"/\" in three bytes", "\xE0\x80\xAF", {R, R, R}},
      {"\"/\" in four bytes", "\xF0\x80\x80\xAF", {R, R, R, R}},
      {"\".\" in two bytes", "\xC0\xAE", {R, R}},
      {"\".\" in three bytes", "\xE0\x80\xAE", {R, R, R}},
      {"\".\" in four bytes", "\xF0\x80\x80\xAE", {R, R, R, R}},
      {"character 0 in two bytes", "\xC0\x80", {R, R}},
      {"character 0 in three bytes", "\xE0\x80\x80", {R, R, R}},
      {"character 0 in four bytes", "\xF0\x80\x80\x80", {R, R, R, R}},
      {"U+007F in two bytes", "\xC1\xBF", {R, R}},
      {"two-byte U+00E9 in three bytes", "\xE0\x83\xA9", {R, R, R}},
      {"two-byte U+00E9 in four bytes", "\xF0\x80\x83\xA9", {R, R, R, R}},
      {"two-byte U+07FF in three bytes", "\xE0\x9F\xBF", {R, R, R}},
      {"three-byte U+20AC in four bytes", "\xF0\x82\x82\xAC", {R, R, R, R}},
      {"three-byte U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
      {"four-byte U+1F600 in five bytes", "\xF8\x80\x9F\x98\x80", {R, R, R, R, R}},
      {"four-byte U+1F600 in six bytes", "\xFC\x80\x80\x9F\x98\x80", {R, R, R, R, R, R}},
      {"between plain bytes", "AB\xC0\x80" "CD", {'A', 'B', R, R, 'C', 'D'}},
      {"a folder climbed by overlong slashes", "sub\xC0\xAF..\xC0\xAFx",
       {'s', 'u', 'b', R, R, '.', '.', R, R, 'x'}},
      {"two bytes cut at the end", "\xC3", {R}},
      {"three bytes cut at the end", "\xE2\x82", {R, R}},
      {"four bytes cut at the end", "\xF0\x9F\x98", {R, R, R}},
      {"an overlong form cut at the end", "\xE0\x80", {R, R}},
      {"three bytes cut by a plain byte", "\xE2\x82" "A", {R, R, 'A'}},
      {"four bytes cut by a plain byte", "\xF0\x9F" "A", {R, R, 'A'}},
      {"a lead byte cut by another lead", "\xC3" "\xC3\xA9", {R, 0xE9}},
      {"a stray continuation byte", "\x80", {R}},
      {"the last continuation byte", "\xBF", {R}},
      {"stray continuation bytes between plain ones", "a\x80\xBF" "b", {'a', R, R, 'b'}},
      {"a continuation byte after a whole character", "\xC3\xA9\xA9", {0xE9, R}},
      {"the shortest U+0080", "\xC2\x80", {0x80}},
      {"the shortest U+0800", "\xE0\xA0\x80", {0x800}},
      {"the shortest U+10000", "\xF0\x90\x80\x80", {0x10000}},
      {"a surrogate as the encoder writes it", "\xED\xA0\x80", {0xD800}},
      {"above U+10FFFF as the encoder writes it", "\xF4\x90\x80\x80", {0x110000}},
      {"the largest value of four bytes", "\xF7\xBF\xBF\xBF", {0x1FFFFF}},
      {"what the encoder writes above U+1FFFFF", "!BAD", {'!', 'B', 'A', 'D'}},
  };
  for (const Decoding& d : table) {
    EXPECT_EQ(utf8Decode(d.bytes.data(), d.bytes.size()), d.chars) << d.name;
    const CHRconvFromBytes converted(d.bytes.data(), static_cast<int32_t>(d.bytes.size()));
    EXPECT_EQ(std::vector<qchar>(converted.dataPtr(), converted.dataPtr() + converted.len()),
              d.chars)
        << d.name;
  }
}

// Every value that the encoder writes in the UTF-8 bit layout, surrogates and values above
// U+10FFFF included, reads back as itself; above U+1FFFFF the encoder writes "!BAD".
TEST(StrictUtf8, ReadsBackEveryValueTheEncoderWrites) {
  constexpr qchar kLargestWritable = 0x1FFFFF;
  std::vector<qchar> all;
  for (qchar c = 0; c <= kLargestWritable; ++c) all.push_back(c);
  const std::string bytes = utf8Encode(all.data(), all.size());
  EXPECT_EQ(utf8Decode(bytes.data(), bytes.size()), all);

  const qchar tooLarge = kLargestWritable + 1;
  const std::string bad = utf8Encode(&tooLarge, 1);
  EXPECT_EQ(utf8Decode(bad.data(), bad.size()), (std::vector<qchar>{'!', 'B', 'A', 'D'}));
}

using StrictPathAndText = MethodTest;

// The host's text from the bytes "sub", C0 AF, "..", C0 AF, "escaped.png": one file name in the
// caller's folder, not "../escaped.png" seen from "sub".
TEST_F(StrictPathAndText, OverlongSlashesStayInTheCallersFolder) {
  makeFolder(folder.file("sub"));
  const std::string path = folder.file("sub\xC0\xAF..\xC0\xAF" "escaped.png");
  host::Call call(host, kFileMethod);
  call.param(host::textUtf8("QR")).param(host::textUtf8(path));
  ASSERT_TRUE(callMethod(kFileMethod, call, 2));
  EXPECT_EQ(errors, "");

  EXPECT_FALSE(fileExists(folder.file("escaped.png")));
  const std::string named = "sub" + kReplacementUtf8 + kReplacementUtf8 + ".." +
                            kReplacementUtf8 + kReplacementUtf8 + "escaped.png";
  EXPECT_TRUE(fileExists(folder.file(named)));
}

// The host's text from "AB", C0 80, "CD": the symbol holds all six characters, the two bad bytes
// as U+FFFD each, and is not cut at a zero.
TEST_F(StrictPathAndText, AnOverlongZeroDoesNotCutTheText) {
  const std::string path = folder.file("text.png");
  host::Call call(host, kFileMethod);
  call.param(host::textUtf8("AB\xC0\x80" "CD")).param(host::textUtf8(path));
  ASSERT_TRUE(callMethod(kFileMethod, call, 2));
  EXPECT_EQ(errors, "");

  const std::optional<Bytes> file = readFileBytes(path);
  ASSERT_TRUE(file.has_value());
  const QrReadBack symbol = readQrCodeFromPng(*file);
  ASSERT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, "AB" + kReplacementUtf8 + kReplacementUtf8 + "CD");
}

// "hello", C0 80 and 40,000 more characters: too long for any symbol, so no image, rather than
// the image of "hello" that a zero in the text would make.
TEST_F(StrictPathAndText, AnOverlongZeroDoesNotHideTheRestOfALongText) {
  const std::string path = folder.file("long.png");
  host::Call call(host, kFileMethod);
  call.param(host::textUtf8("hello\xC0\x80" + std::string(40000, 'a')))
      .param(host::textUtf8(path));
  ASSERT_TRUE(callMethod(kFileMethod, call, 2));
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(fileExists(path));
}

}  // namespace
