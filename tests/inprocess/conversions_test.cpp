// The value conversions against the stand-in host: what each asks of the host, what it hands
// back, that it leaves the value alone, and that every system string it makes carries exactly
// one reference, which the caller's one release frees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "QR.h"
#include "bound_host.h"

namespace {

using Strings = std::vector<std::string>;

// complib decodes each byte outside a whole UTF-8 sequence as this character.
constexpr char32_t kReplacement = U'\uFFFD';

std::u32string repeated(size_t count, char32_t c) { return std::u32string(count, c); }

// `count` characters cycling through 1, 2, 3 and 4 UTF-8 bytes, so that a cut at a character
// count and a cut at a byte count give different texts.
std::u32string mixedText(size_t count) {
  const char32_t cycle[] = {U'a', U'\u00E9', U'\u4E2D', U'\U0001F600'};
  std::u32string text;
  for (size_t i = 0; i < count; ++i) text += cycle[i % 4];
  return text;
}

std::string utf8Of(const std::u32string& text) {
  const CHRconvToBytes bytes(reinterpret_cast<const qchar*>(text.data()),
                             static_cast<int32_t>(text.size()));
  return std::string(bytes.dataPtr(), static_cast<size_t>(bytes.len()));
}

host::Value listValue() {
  host::Value list;
  list.kind = host::ValueKind::List;
  return list;
}

host::Value binaryValue() {
  host::Value binary;
  binary.kind = host::ValueKind::Binary;
  binary.bytes = {'1', '2'};
  return binary;
}

class ValueConversions : public BoundHostTest {
 protected:
  void TearDown() override { EXPECT_EQ(sysStringLiveCount(), liveStringsAtStart_); }

  // A handle borrowing a new parameter value of the test's call.
  EXTfldval& handleOn(host::Value value) {
    call_.param(std::move(value));
    const int n = static_cast<int>(handles_.size()) + 1;
    handles_.push_back(std::make_unique<EXTfldval>(call_.record(n)->value));
    return *handles_.back();
  }

  const host::Value& valueBehind(const EXTfldval& handle) { return host.valueOf(handle.value()); }

  // The characters of a system string that a conversion has just made: it must be the only
  // string made and kept, and the caller's one release must free it.
  std::u32string takeString(SysStringRef string) {
    EXPECT_EQ(sysStringLiveCount(), liveStringsAtStart_ + 1);
    const qchar* chars = sysStringCharacters(string);
    const std::u32string text(chars, chars + sysStringLength(string));
    sysStringRelease(string);
    EXPECT_EQ(sysStringLiveCount(), liveStringsAtStart_);
    return text;
  }

 private:
  const int64_t liveStringsAtStart_ = sysStringLiveCount();
  host::Call call_{host, 0};
  std::vector<std::unique_ptr<EXTfldval>> handles_;
};

// ---- text -------------------------------------------------------------------------------------

struct TextCase {
  const char* name;
  std::u32string text;
  std::u32string kept;  // the characters that the conversions see: at most 255
  std::string keptUtf8;
};

TEST_F(ValueConversions, TextAsUtf8BufferAndAsSystemStringOfItsFirst255Characters) {
  const std::vector<TextCase> table = {
      {"abc", U"abc", U"abc", "abc"},
      {"e acute", U"\u00E9", U"\u00E9", "\xC3\xA9"},
      {"empty", U"", U"", ""},
      {"300 characters", mixedText(300), mixedText(255), utf8Of(mixedText(255))},
  };
  for (const TextCase& c : table) {
    SCOPED_TRACE(c.name);
    EXTfldval& value = handleOn(host::text(c.text));
    host.clearEvents();

    const std::unique_ptr<char, void (*)(void*)> buffer(getString(value), std::free);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer.get(), c.keptUtf8.size() + 1), c.keptUtf8 + '\0');

    EXPECT_EQ(takeString(getStringRef(value)), c.kept);
    // Both read through a string of 255 characters, with the flag false.
    EXPECT_EQ(argsOf("valueGetText"), (std::vector<Strings>{{"255", "0"}, {"255", "0"}}));
    EXPECT_EQ(valueBehind(value).text, c.text);
  }
}

// ---- paths ------------------------------------------------------------------------------------

struct PathCase {
  const char* name;
  host::Value value;
  std::u32string expected;
};

// 170 characters of three bytes take 510 of the 511 bytes used; the 171st contributes only its
// first byte, which complib decodes as one replacement character.
const std::u32string kCutAfter511Bytes = repeated(170, U'\u4E2D') + kReplacement;

TEST_F(ValueConversions, PathWithoutColonInItsFirst511BytesIsUsedAsItIsAndTheHostIsNotAsked) {
  const std::vector<PathCase> table = {
      {"relative", host::text(U"out/picture.png"), U"out/picture.png"},
      {"posix", host::text(U"/tmp/a b/\u00E9t\u00E9.png"), U"/tmp/a b/\u00E9t\u00E9.png"},
      {"empty", host::empty(), U""},
      {"200 three-byte characters", host::text(repeated(200, U'\u4E2D')), kCutAfter511Bytes},
      // A ":" after the 511 bytes is cut off with them before anything looks for it.
      {"colon beyond 511 bytes", host::text(repeated(171, U'\u4E2D') + U":x"),
       kCutAfter511Bytes},
      // 127 four-byte characters take 508 bytes; the 128th leaves three bytes of a cut sequence,
      // each decoded as a replacement character.
      {"255 four-byte characters", host::text(repeated(255, U'\U0001F600')),
       repeated(127, U'\U0001F600') + repeated(3, kReplacement)},
  };
  for (const PathCase& c : table) {
    SCOPED_TRACE(c.name);
    EXTfldval& value = handleOn(c.value);
    host.clearEvents();
    EXPECT_EQ(takeString(getPathRef(value)), c.expected);
    EXPECT_EQ(host.countEvents("pathToPosix"), 0u);
  }
}

struct ColonPathCase {
  const char* name;
  std::u32string path;
  bool host::Faults::*fault;  // null: the host converts by its path rule
  std::u32string expected;
};

TEST_F(ValueConversions, PathWithColonAnywhereIsTheHostsPosixFormOfAtMost255Bytes) {
  const std::string longFolder = "/" + std::string(300, 'x');
  host.settings().volumes[U"Long"] = longFolder;
  std::u32string overlongAnswer;
  for (char32_t c = 0x800; c < 0x800 + 85; ++c) overlongAnswer += c;  // 255 bytes

  const std::vector<ColonPathCase> table = {
      {"colon-separated", U"Macintosh HD:Users:a/b:p.png", nullptr, U"/Users/a:b/p.png"},
      {"leading slash", U"/tmp/a:b.png", nullptr, U"/tmp/a:b.png"},
      {"leading colon", U":sub:p.png", nullptr, U"sub/p.png"},
      {"trailing colon", U"Macintosh HD:out:", nullptr, U"/out/"},
      {"answer beyond 255 bytes", U"Long:p.png", nullptr, U"/" + repeated(254, U'x')},
      // 255 characters of three bytes each, cut to their first 255 bytes.
      {"multi-byte answer beyond 255 bytes", U"Any:p.png", &host::Faults::conversionOverlong,
       overlongAnswer},
      // The host's answer code is not examined: its empty answer is the path.
      {"failed conversion", U"Any:p.png", &host::Faults::conversionEmpty, U""},
  };
  for (const ColonPathCase& c : table) {
    SCOPED_TRACE(c.name);
    host.faults() = host::Faults{};
    if (c.fault != nullptr) host.faults().*c.fault = true;
    EXTfldval& value = handleOn(host::text(c.path));
    host.clearEvents();
    EXPECT_EQ(takeString(getPathRef(value)), c.expected);
    EXPECT_EQ(argsOf("pathToPosix"), std::vector<Strings>{{utf8Of(c.path)}});
    EXPECT_EQ(valueBehind(value).text, c.path);
  }
}

// ---- lists ------------------------------------------------------------------------------------

struct ListFlagCase {
  unsigned char flag;
  const char* passed;
};

TEST_F(ValueConversions, ListPassesOneForAnyNonZeroFlagAndIsReleasedWithItsHandle) {
  for (const ListFlagCase& c : {ListFlagCase{2, "1"}, ListFlagCase{0, "0"},
                                ListFlagCase{1, "1"}, ListFlagCase{255, "1"}}) {
    SCOPED_TRACE(static_cast<int>(c.flag));
    EXTfldval& value = handleOn(listValue());
    host.clearEvents();
    std::unique_ptr<EXTqlist> list(getList(value, c.flag));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(argsOf("valueGetList"), std::vector<Strings>{{c.passed}});
    EXPECT_EQ(host.liveLists(), 1);
    list.reset();
    EXPECT_EQ(host.liveLists(), 0);
    EXPECT_EQ(host.countEvents("listRelease"), 1u);
  }
}

TEST_F(ValueConversions, ListOfAValueThatHoldsNoneIsNone) {
  for (host::Value v : {host::empty(), host::text(U"a,b"), host::integer(3), binaryValue()}) {
    EXPECT_EQ(getList(handleOn(v), 1), nullptr);
  }
  EXPECT_EQ(host.countEvents("valueGetList"), 4u);
  EXPECT_EQ(host.liveLists(), 0);
}

// ---- numbers ----------------------------------------------------------------------------------

struct DoubleCase {
  const char* name;
  host::Value value;
  double expected;
};

TEST_F(ValueConversions, DoublePassesTheSlot255AndIsZeroWhereTheHostGivesNoNumber) {
  const std::vector<DoubleCase> table = {
      {"number", host::number(-2.75), -2.75},
      {"integer", host::integer(-7), -7},
      {"numeric text", host::text(U"12.5e1x"), 125},
      {"boolean", host::boolean(true), 1},
      {"empty", host::empty(), 0},
      {"plain text", host::text(U"abc"), 0},
      {"list", listValue(), 0},
      {"binary", binaryValue(), 0},
  };
  for (const DoubleCase& c : table) {
    SCOPED_TRACE(c.name);
    EXTfldval& value = handleOn(c.value);
    host.clearEvents();
    EXPECT_EQ(getDouble(value), c.expected);
    EXPECT_EQ(argsOf("valueGetNumber"), std::vector<Strings>{{"255"}});
  }
}

struct IntCase {
  const char* name;
  host::Value value;
  int32_t expected;  // the host's conversion
};

TEST_F(ValueConversions, IntIsTheHostsIntegerUnchanged) {
  const std::vector<IntCase> table = {
      {"integer", host::integer(42), 42},
      {"smallest integer", host::integer(std::numeric_limits<int32_t>::min()),
       std::numeric_limits<int32_t>::min()},
      {"minus 99", host::integer(-99), -99},
      {"number rounded", host::number(2.5), 3},
      {"number beyond 32 bits", host::number(1e12), std::numeric_limits<int32_t>::max()},
      {"numeric text", host::text(U"-17"), -17},
      {"empty", host::empty(), 0},
  };
  for (const IntCase& c : table) {
    SCOPED_TRACE(c.name);
    EXTfldval& value = handleOn(c.value);
    host.clearEvents();
    EXPECT_EQ(getInt(value), c.expected);
    EXPECT_EQ(host.countEvents("valueGetLong"), 1u);
  }
}

}  // namespace
