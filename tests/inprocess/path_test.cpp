// Path conversion against the stand-in host's path rule: which paths reach the host, what it is
// given, and how the answer is written back into the caller's buffer within its size.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "QR.h"
#include "bound_host.h"

namespace {

// The host conversion fault a case switches on; setFault turns it into two host flags, of which at
// most one is set.
enum class Fault { None, Empty, Overlong };

// Occurs in none of the paths or expected answers, so a byte that was written over shows up as
// changed.
constexpr char kUnwritten = 0x5A;
// Spare bytes behind the range a call may use, so that a write past it lands inside the string,
// where a comparison can see it.
constexpr size_t kGuard = 16;
// Its length of 14 bytes decides the sizes in the cut cases: with "/abc" the converted path has 18
// bytes, which fits size 19 with its zero but not size 18.
const std::string kVolumeFolder = "/mnt/qr-volume";  // where volume "Vol" is mapped

std::string alphabetBytes(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// The first `bytes` bytes of what the overlong conversion fault answers: U+0800, U+0801, ...,
// three bytes each (1110xxxx 10xxxxxx 10xxxxxx).
std::string overlongAnswer(size_t bytes) {
  std::string utf8;
  // Whole characters are added until there are enough bytes, so the text can run up to two bytes
  // too long. For 299 bytes the loop makes 100 characters, 300 bytes, and substr drops the last
  // byte, leaving a split character.
  for (char32_t c = 0x800; utf8.size() < bytes; ++c) {
    utf8 += static_cast<char>(0xE0 | (c >> 12));
    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
  }
  return utf8.substr(0, bytes);
}

class PathConversion : public BoundHostTest {
 protected:
  PathConversion() { host.settings().volumes[U"Vol"] = kVolumeFolder; }

  // Both flags are assigned each time, so a case also switches off the fault left by the case
  // before it.
  void setFault(Fault fault) {
    host.faults().conversionEmpty = fault == Fault::Empty;
    host.faults().conversionOverlong = fault == Fault::Overlong;
  }

  // The texts that the host was asked to convert, in order.
  std::vector<std::string> conversionsAsked() const {
    std::vector<std::string> asked;
    for (const host::Event& e : host.eventsNamed("pathToPosix")) asked.push_back(e.args[0]);
    return asked;
  }
};

struct PathCase {
  const char* name;
  std::string path;
  int32_t size;
  Fault fault;
  // Compared only when `asked` holds a text; otherwise the whole buffer has to be as it was before
  // the call.
  std::string expected;
  std::optional<std::string> asked;  // what the host was given; none: not asked
};

// Two limits meet in these cases. Texts to and from the host are held to 255 characters: "Vol:"
// plus 251 letters goes in, and a path of 254 characters becomes 265 (14 + 1 + 250), of which 255
// are kept. After that the buffer takes at most size - 1 bytes and a zero, even where this splits
// a character.
std::vector<PathCase> pathCases() {
  const std::string longName = alphabetBytes(300);
  return {
      {"empty path", "", 511, Fault::None, "", std::nullopt},
      {"standard output", "-", 511, Fault::None, "-", std::nullopt},
      {"POSIX path", "/tmp/qr.png", 511, Fault::None, "/tmp/qr.png", std::nullopt},
      {"relative path", "out/qr.png", 511, Fault::None, "out/qr.png", std::nullopt},
      {"no colon, longer than size - 1", "/" + longName + "/" + longName, 511, Fault::None,
       "/" + longName + "/" + longName, std::nullopt},
      {"no colon, even with a failing host", "/tmp/qr.png", 511, Fault::Empty, "/tmp/qr.png",
       std::nullopt},
      {"inner colons", "Vol:dir:qr.png", 511, Fault::None, kVolumeFolder + "/dir/qr.png",
       "Vol:dir:qr.png"},
      {"first byte a colon", ":dir:qr.png", 511, Fault::None, "dir/qr.png", ":dir:qr.png"},
      {"last byte a colon", "Vol:", 511, Fault::None, kVolumeFolder + "/", "Vol:"},
      {"multi-byte names", "Vol:Grüße:日本.png", 511, Fault::None,
       kVolumeFolder + "/Grüße/日本.png", "Vol:Grüße:日本.png"},
      {"a POSIX path holding a colon goes to the host", "/tmp/a:b.png", 511, Fault::None,
       "/tmp/a:b.png", "/tmp/a:b.png"},
      {"the host's answer replaces a POSIX path", "/tmp/a:b.png", 511, Fault::Overlong,
       overlongAnswer(510), "/tmp/a:b.png"},
      {"converted form of size - 1 bytes stays whole", "Vol:abc", 19, Fault::None,
       kVolumeFolder + "/abc", "Vol:abc"},
      {"converted form of size bytes is cut to size - 1", "Vol:abc", 18, Fault::None,
       kVolumeFolder + "/ab", "Vol:abc"},
      {"a cut inside a two-byte character keeps its first byte", "Vol:é", 17, Fault::None,
       kVolumeFolder + "/\xC3", "Vol:é"},
      {"size 256 keeps 255 bytes, in the middle of a character", "Vol:x", 256, Fault::Overlong,
       overlongAnswer(255), "Vol:x"},
      {"size 1 keeps nothing", "Vol:x", 1, Fault::None, "", "Vol:x"},
      {"only the first 255 characters reach the host", "Vol:" + longName, 511, Fault::None,
       (kVolumeFolder + "/" + longName).substr(0, 255), "Vol:" + longName.substr(0, 251)},
      {"the host's answer holds at most 255 characters", "Vol:" + longName.substr(0, 250), 511,
       Fault::None, (kVolumeFolder + "/" + longName).substr(0, 255),
       "Vol:" + longName.substr(0, 250)},
      {"an empty answer empties the path", "Vol:dir:qr.png", 511, Fault::Empty, "",
       "Vol:dir:qr.png"},
  };
}

TEST_F(PathConversion, OnlyPathsWithAColonAreConvertedWithinTheSize) {
  for (const PathCase& c : pathCases()) {
    host.clearEvents();
    setFault(c.fault);
    std::string buffer = c.path + '\0';
    // Room for whichever is longer, the path with its zero or `size` bytes: the longest path has
    // 602 bytes, 603 with its zero, which is more than 511, so its string grows to 619.
    buffer.resize(std::max(buffer.size(), static_cast<size_t>(c.size)) + kGuard, kUnwritten);
    const std::string before = buffer;

    pathToPOSIX(buffer.data(), c.size);

    if (!c.asked) {
      // Comparing the whole string covers the zero and the filler too, so a path without a colon
      // may not be cut even when it is longer than size - 1.
      EXPECT_EQ(buffer, before) << c.name;
      EXPECT_TRUE(host.events().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(conversionsAsked(), std::vector<std::string>{*c.asked}) << c.name;
    EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected) << c.name;
    EXPECT_EQ(buffer[c.expected.size()], '\0') << c.name;
    // With size 1 only index 0 may change: the rest of "Vol:x" must still stand behind the new
    // zero.
    EXPECT_EQ(buffer.substr(c.size), before.substr(c.size))
        << c.name << ": bytes from index size on were written";
  }
}

struct PathParamCase {
  const char* name;
  std::optional<std::string> parameter;  // none: a record without a value
  int32_t size;
  Fault fault;
  std::string expected;
  std::vector<std::string> asked;
};

// The parameter is read as text first and the text read is then converted, so the limits apply one
// after the other: 304 characters are read as 255, and their converted form of 266 bytes (14 + 1 +
// 251) is cut to 255 again.
TEST_F(PathConversion, PathParamReadsThenConverts) {
  const std::string longName = alphabetBytes(300);
  const PathParamCase cases[] = {
      {"record without value", std::nullopt, 511, Fault::None, "", {}},
      {"no colon: as read", "/tmp/qr.png", 511, Fault::None, "/tmp/qr.png", {}},
      {"colon path converted", "Vol:dir:qr.png", 511, Fault::None, kVolumeFolder + "/dir/qr.png",
       {"Vol:dir:qr.png"}},
      {"the reader's 255 characters reach the host", "Vol:" + longName, 511, Fault::None,
       (kVolumeFolder + "/" + longName).substr(0, 255), {"Vol:" + longName.substr(0, 251)}},
      {"an overlong converted form gives size - 1 bytes", "Vol:x", 300, Fault::Overlong,
       overlongAnswer(299), {"Vol:x"}},
  };
  for (const PathParamCase& c : cases) {
    host.clearEvents();
    setFault(c.fault);
    host::Call call(host, 0);
    if (c.parameter) {
      call.param(host::textUtf8(*c.parameter));
    } else {
      call.paramWithoutValue();
    }
    std::string buffer(static_cast<size_t>(c.size) + 1 + kGuard, kUnwritten);
    getPathParam(call.info(), 1, c.size, buffer.data());
    EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected) << c.name;
    EXPECT_EQ(buffer[c.expected.size()], '\0') << c.name;
    EXPECT_EQ(conversionsAsked(), c.asked) << c.name;
  }
}

TEST_F(PathConversion, PathParamOfAMissingParameterIsEmptyAndAsksNothing) {
  host::Call call(host, 0);
  std::string buffer(512, kUnwritten);
  // The call has no records at all, so number 2 finds nothing, and only the zero at index 0 may be
  // written.
  getPathParam(call.info(), 2, 511, buffer.data());
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer.substr(1), std::string(511, kUnwritten));
  EXPECT_TRUE(host.events().empty());
}

}  // namespace
