// Fuzz target: the parameter readers, the path conversion and the value conversions on arbitrary
// host values, parameter numbers, sizes, paths and host answers.
//
// Each input makes a host of its own (start-up volume, volume map and faults from the input), a
// call of up to 8 parameters, some without a value, and then a sequence of operations. Every
// answer is checked against its contract in QR.h: the expected text comes from the host's own
// text service, the expected conversion from the host's path rule. Every buffer handed to the
// component is exactly as large as its contract asks, so AddressSanitizer sees one byte too many.
// After the input no system string, list handle or bundle value may be left alive.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QR.h"
#include "fuzz_support.h"
#include "sysstring.h"

namespace {

using fuzzsupport::decodedUtf8;
using fuzzsupport::fail;
using fuzzsupport::TextRule;

constexpr int32_t kMissingInt = -99;
constexpr size_t kShortTextChars = 255;
constexpr size_t kLongTextChars = 32000;
constexpr size_t kHostStringChars = 255;      // what a complib string holds
constexpr int32_t kMaxSize = 1100;            // past the 1020 bytes of 255 four-byte characters
constexpr int32_t kPathRefSize = 256;         // getPathRef's bound on the converted path
constexpr int16_t kNumberSlot = 255;          // the slot getDouble asks the host for
constexpr size_t kPathRefReadBytes = 511;     // getPathRef's bound on the path it reads
constexpr int kMaxParams = 8;
constexpr size_t kMaxPathBytes = 1200;
constexpr size_t kMaxVolumeChars = 12;
constexpr int kMaxVolumes = 3;
constexpr int kMaxOperations = 64;
constexpr qchar kOverlongFirst = 0x800;       // the overlong conversion fault's first character

using MallocBuffer = std::unique_ptr<char, void (*)(void*)>;

std::u32string firstChars(const std::u32string& text, size_t max) {
  return text.substr(0, std::min(max, text.size()));
}

std::string upToZero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

class ReadersRun {
 public:
  explicit ReadersRun(FuzzedDataProvider& in)
      : in_(in), call_(host_, in.ConsumeIntegral<int32_t>()) {
    host::Settings& settings = host_.settings();
    settings.startupVolume = consumeVolume();
    for (int i = in_.ConsumeIntegralInRange(0, kMaxVolumes); i > 0; --i) {
      settings.volumes[consumeVolume()] = in_.ConsumeRandomLengthString(40);
    }
    host::Faults& faults = host_.faults();
    faults.conversionEmpty = in_.ConsumeBool();
    faults.conversionOverlong = in_.ConsumeBool();
    faults.textLeavesCountUntouched = in_.ConsumeBool();

    for (int i = in_.ConsumeIntegralInRange(0, kMaxParams); i > 0; --i) {
      if (in_.ConsumeBool()) {
        call_.paramWithoutValue();
      } else {
        call_.param(fuzzsupport::consumeValue(in_, TextRule::Any));
      }
    }
    ECOsetupCallbacks(nullptr, call_.info());
  }

  void run() {
    for (int i = 0; i < kMaxOperations && in_.remaining_bytes() > 0; ++i) {
      switch (in_.ConsumeIntegralInRange(0, 10)) {
        case 0: checkIntParam(); break;
        case 1: checkAsciiParam(); break;
        case 2: checkAsciiParamAsBuffer(); break;
        case 3: checkPathToPOSIX(); break;
        case 4: checkPathParam(); break;
        case 5: checkString(); break;
        case 6: checkStringRef(); break;
        case 7: checkPathRef(); break;
        case 8: checkList(); break;
        case 9: checkNumbers(); break;
        default: toggleFault(); break;
      }
      if (sysStringLiveCount() != 0) fail("a system string is left alive");
      if (host_.liveLists() != 0) fail("a list handle is left alive");
    }
  }

  ~ReadersRun() {
    if (host_.liveBundleValues() != 0) fail("a bundle value is left alive");
  }

 private:
  std::u32string consumeVolume() {
    return fuzzsupport::consumeText(in_, kMaxVolumeChars, 0, TextRule::Any);
  }

  // Mostly a parameter number of the call, or one just past it; sometimes any integer.
  int32_t consumeParamNumber() {
    return in_.ConsumeBool() ? in_.ConsumeIntegralInRange<int32_t>(0, kMaxParams + 1)
                             : in_.ConsumeIntegral<int32_t>();
  }

  int32_t consumeSize() { return in_.ConsumeIntegralInRange<int32_t>(1, kMaxSize); }

  // The value of the host's record numbered n, or null.
  fldval* valueOf(int32_t n) const {
    const tag_EXTParamInfo* record = call_.record(n);
    return record ? record->value : nullptr;
  }

  // The text that complib reads with a count of 0 before the host's answer.
  std::u32string textAsRead(fldval* value) {
    if (host_.faults().textLeavesCountUntouched) return {};
    return fuzzsupport::hostTextOf(host_, value);
  }

  // getAsciiParam's answer: the UTF-8 of the first 255 characters, cut to size - 1 bytes when
  // it takes more than size.
  std::string expectedShortText(fldval* value, int32_t size) {
    if (value == nullptr) return {};
    std::string bytes = fuzzsupport::utf8Of(textAsRead(value), kShortTextChars);
    if (bytes.size() > static_cast<size_t>(size)) bytes.resize(static_cast<size_t>(size) - 1);
    return bytes;
  }

  // pathToPOSIX's answer for the zero-terminated path `path` (no zero inside).
  std::string expectedConversion(const std::string& path, int32_t size) {
    if (path.find(':') == std::string::npos) return path;
    const std::u32string handedOver = firstChars(decodedUtf8(path), kHostStringChars);
    std::u32string answer;
    if (host_.faults().conversionEmpty) {
      answer.clear();
    } else if (host_.faults().conversionOverlong) {
      for (size_t i = 0; i < kHostStringChars; ++i) answer += kOverlongFirst + i;
    } else {
      answer = firstChars(decodedUtf8(host_.posixPathOf(handedOver)), kHostStringChars);
    }
    std::string bytes = fuzzsupport::utf8Of(answer);
    if (bytes.size() + 1 > static_cast<size_t>(size)) bytes.resize(static_cast<size_t>(size) - 1);
    return bytes;
  }

  static void requireBytes(const char* what, const char* got, const std::string& expected) {
    if (std::memcmp(got, expected.data(), expected.size()) != 0 || got[expected.size()] != 0) {
      fail("%s: the bytes differ from the contract (expected %zu bytes)", what, expected.size());
    }
  }

  void checkIntParam() {
    const int32_t n = consumeParamNumber();
    const int32_t got = getIntParam(call_.info(), n);
    fldval* value = valueOf(n);
    const int32_t expected = value ? host_.services()->valueGetLong(value) : kMissingInt;
    if (got != expected) fail("getIntParam(%d) gave %d, not %d", n, got, expected);
  }

  void checkAsciiParam() {
    const int32_t n = consumeParamNumber();
    const int32_t size = consumeSize();
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x55');
    getAsciiParam(call_.info(), n, size, buffer.data());
    requireBytes("getAsciiParam", buffer.data(), expectedShortText(valueOf(n), size));
  }

  void checkAsciiParamAsBuffer() {
    const int32_t n = consumeParamNumber();
    const MallocBuffer got(getAsciiParamAsBuffer(call_.info(), n), std::free);
    fldval* value = valueOf(n);
    if (value == nullptr) {
      if (got) fail("getAsciiParamAsBuffer(%d) gave a buffer for a missing parameter", n);
      return;
    }
    if (!got) fail("getAsciiParamAsBuffer(%d) gave no buffer", n);
    requireBytes("getAsciiParamAsBuffer", got.get(),
                 fuzzsupport::utf8Of(textAsRead(value), kLongTextChars));
  }

  void checkPathToPOSIX() {
    const std::string path = upToZero(in_.ConsumeRandomLengthString(kMaxPathBytes));
    const int32_t size = consumeSize();
    // At least `size` bytes, as the contract asks, and no more than the path needs beyond that.
    std::vector<char> buffer(std::max(static_cast<size_t>(size), path.size() + 1), '\x55');
    std::memcpy(buffer.data(), path.c_str(), path.size() + 1);
    const std::vector<char> before = buffer;
    pathToPOSIX(buffer.data(), size);
    if (path.find(':') == std::string::npos) {
      if (buffer != before) fail("pathToPOSIX changed a path without a colon");
      return;
    }
    requireBytes("pathToPOSIX", buffer.data(), expectedConversion(path, size));
  }

  void checkPathParam() {
    const int32_t n = consumeParamNumber();
    const int32_t size = consumeSize();
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x55');
    getPathParam(call_.info(), n, size, buffer.data());
    const std::string read = expectedShortText(valueOf(n), size);
    const std::string path = upToZero(read);
    if (path.find(':') == std::string::npos) {
      requireBytes("getPathParam (no colon)", buffer.data(), read);
    } else {
      requireBytes("getPathParam", buffer.data(), expectedConversion(path, size));
    }
  }

  // A wrapper on the value of a parameter that has one; null when the call has none.
  std::unique_ptr<EXTfldval> consumeWrapper() {
    fldval* value = valueOf(in_.ConsumeIntegralInRange<int32_t>(1, kMaxParams));
    return value ? std::make_unique<EXTfldval>(value) : nullptr;
  }

  void checkString() {
    const auto wrapper = consumeWrapper();
    if (!wrapper) return;
    const MallocBuffer got(getString(*wrapper), std::free);
    if (!got) fail("getString gave no buffer");
    requireBytes("getString", got.get(),
                 fuzzsupport::utf8Of(textAsRead(wrapper->value()), kHostStringChars));
  }

  static void requireString(const char* what, SysStringRef got, const std::u32string& expected) {
    if (got == nullptr) fail("%s gave no system string", what);
    const qchar* chars = sysStringCharacters(got);
    if (sysStringLength(got) != static_cast<int64_t>(expected.size()) ||
        !std::equal(expected.begin(), expected.end(), chars)) {
      fail("%s: the characters differ from the contract", what);
    }
    sysStringRelease(got);
  }

  void checkStringRef() {
    const auto wrapper = consumeWrapper();
    if (!wrapper) return;
    requireString("getStringRef", getStringRef(*wrapper),
                  firstChars(textAsRead(wrapper->value()), kHostStringChars));
  }

  void checkPathRef() {
    const auto wrapper = consumeWrapper();
    if (!wrapper) return;
    std::string read = fuzzsupport::utf8Of(textAsRead(wrapper->value()), kHostStringChars);
    if (read.size() > kPathRefReadBytes) read.resize(kPathRefReadBytes);
    const std::string path = upToZero(read);
    const std::string converted = expectedConversion(path, kPathRefSize);
    requireString("getPathRef", getPathRef(*wrapper),
                  firstChars(decodedUtf8(converted), kHostStringChars));
  }

  void checkList() {
    const auto wrapper = consumeWrapper();
    if (!wrapper) return;
    const bool isList = host_.valueOf(wrapper->value()).kind == host::ValueKind::List;
    std::unique_ptr<EXTqlist> list(getList(*wrapper, in_.ConsumeIntegral<uint8_t>()));
    if ((list != nullptr) != isList) fail("getList answered %s for a value that is %sa list",
                                          list ? "a handle" : "none", isList ? "" : "not ");
  }

  // getInt and getDouble answer what the host's conversions answer (a number the host leaves
  // untouched stays 0).
  void checkNumbers() {
    const auto wrapper = consumeWrapper();
    if (!wrapper) return;
    const int32_t integer = host_.services()->valueGetLong(wrapper->value());
    if (getInt(*wrapper) != integer) fail("getInt differs from the host's integer");
    double number = 0;
    host_.services()->valueGetNumber(wrapper->value(), &number, kNumberSlot);
    const double got = getDouble(*wrapper);
    if (std::memcmp(&got, &number, sizeof got) != 0) {
      fail("getDouble differs from the host's number");
    }
  }

  void toggleFault() {
    host::Faults& faults = host_.faults();
    switch (in_.ConsumeIntegralInRange(0, 2)) {
      case 0: faults.conversionEmpty = !faults.conversionEmpty; break;
      case 1: faults.conversionOverlong = !faults.conversionOverlong; break;
      default: faults.textLeavesCountUntouched = !faults.textLeavesCountUntouched; break;
    }
  }

  FuzzedDataProvider& in_;
  host::Host host_;
  host::Call call_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ReadersRun(in).run();
  return 0;
}
