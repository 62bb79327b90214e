// The static method call: the result value made first and handed to the host only after a
// method's success, the parameters that count (at most the first 20, only those with a value, no
// gaps), the dispatch on the method id, and the answer 1 whatever happened.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "component_host.h"
#include "qr_image.h"
#include "temp_dir.h"

namespace {

using Strings = std::vector<std::string>;
using testsupport::QrImage;

// Pixels a side of the image of a version-v symbol with its 4-module margin.
uint32_t side(int version, int moduleSize) { return (17 + 4 * version + 8) * moduleSize; }
constexpr uint32_t k72Dpi = 2834;  // pixels per metre

class StaticMethodCall : public ComponentTest {
 protected:
  // Sends the static method call and checks what every call shows: the answer 1, and the
  // result value created first of all, right after the binding. Answers that value's name.
  std::string call(host::Call& c) {
    host.clearEvents();
    EXPECT_EQ(send(message::kStaticMethodCall, c), 1);
    const std::vector<host::Event>& events = host.events();
    if (events.size() < 2 || events[1].name != "valueCreate") {
      ADD_FAILURE() << "the result value is not the first thing the call makes";
      return "";
    }
    return events[1].args.at(0);
  }

  // The file written by static method 0, or the bytes stored by static method 1, inspected.
  QrImage fileImage(const std::string& path) {
    const std::optional<testsupport::Bytes> bytes = testsupport::readFileBytes(path);
    if (!bytes) {
      QrImage none;
      none.error = "no file " + path;
      return none;
    }
    return testsupport::inspectQrImage(*bytes);
  }

  std::string out = work.path() + "/out.png";
};

// A call without records reads as method 0 with no parameter: nothing is passed, the method
// reports false, and the result value goes again before the call answers.
TEST_F(StaticMethodCall, ACallWithoutRecordsAddsNothing) {
  host::Call c(host, 1);
  const std::string result = call(c);
  EXPECT_EQ(eventNames(), (Strings{"attached", "valueCreate", "valueFree"}));
  EXPECT_EQ(argsOf("valueFree"), (std::vector<Strings>{{result}}));
  EXPECT_TRUE(c.addedRecords().empty());
  EXPECT_EQ(host.liveBundleValues(), 0);
}

// An id other than 0 and 1 runs no method: not one parameter is read, no file is written, and
// the one empty value is created and freed again.
TEST_F(StaticMethodCall, OtherIdsRunNoMethod) {
  for (const int32_t id : {2, -1, 256, std::numeric_limits<int32_t>::min()}) {
    host::Call c(host, id);
    c.param(host::textUtf8("no method")).param(host::textUtf8(out)).param(host::integer(5));
    const std::string result = call(c);
    EXPECT_EQ(eventNames(), (Strings{"attached", "valueCreate", "valueFree"})) << id;
    EXPECT_EQ(argsOf("valueFree"), (std::vector<Strings>{{result}})) << id;
    EXPECT_TRUE(c.addedRecords().empty()) << id;
    EXPECT_EQ(host.liveBundleValues(), 0) << id;
    EXPECT_FALSE(testsupport::fileExists(out)) << id;
  }
}

// True from the method: exactly one record appended at the end of the list, the result with
// parameter number 0, id, flags and extra 0, holding the still empty value made first, which
// lives until the memory deletion message. False: the list is unchanged and the value is freed
// before the call answers.
TEST_F(StaticMethodCall, OneResultRecordAfterTrueNoneAfterFalse) {
  struct Case {
    const char* what;
    int32_t id;
    std::function<void(host::Call&)> parameters;
    bool success;
  };
  const std::vector<Case> cases = {
      {"method 0 with a text and a path", 0,
       [&](host::Call& c) { c.param(host::textUtf8("true")).param(host::textUtf8(out)); }, true},
      {"method 1 with a text and a target", 1,
       [&](host::Call& c) { c.param(host::textUtf8("true")).param(host::empty()); }, true},
      {"method 0 with a text only", 0, [&](host::Call& c) { c.param(host::textUtf8("false")); },
       false},
      {"method 0 with an empty path", 0,
       [&](host::Call& c) { c.param(host::textUtf8("false")).param(host::textUtf8("")); }, false},
      {"method 1 with a text only", 1, [&](host::Call& c) { c.param(host::textUtf8("false")); },
       false},
  };
  for (const Case& k : cases) {
    host::Call c(host, k.id);
    k.parameters(c);
    const std::string result = call(c);
    const tag_EXTParamInfo* last = c.record(2) ? c.record(2) : c.record(1);
    const std::vector<const tag_EXTParamInfo*> added = c.addedRecords();
    if (!k.success) {
      EXPECT_TRUE(added.empty()) << k.what;
      EXPECT_EQ(last->next, nullptr) << k.what;
      EXPECT_EQ(host.eventsNamed("valueFree").back().args, Strings{result}) << k.what;
      EXPECT_EQ(host.liveBundleValues(), 0) << k.what;
      continue;
    }
    ASSERT_EQ(added.size(), 1u) << k.what;
    const tag_EXTParamInfo& record = *added[0];
    EXPECT_EQ(last->next, &record) << k.what;
    EXPECT_EQ(record.next, nullptr) << k.what;
    EXPECT_EQ((std::vector<int>{record.number, record.id, record.flag1, record.flag2,
                                record.extra}),
              (std::vector<int>{0, 0, 0, 0, 0}))
        << k.what;
    EXPECT_EQ(host.valueName(record.value), result) << k.what;
    EXPECT_EQ(host.valueOf(record.value).kind, host::ValueKind::Empty) << k.what;
    for (const host::Event& e : host.eventsNamed("valueFree")) {
      EXPECT_NE(e.args, Strings{result}) << k.what << ": the result value was freed";
    }
    EXPECT_EQ(host.liveBundleValues(), 1) << k.what;

    EXPECT_EQ(send(message::kMemoryDeletion, c), 1);
    EXPECT_EQ(host.liveBundleValues(), 0) << k.what;
  }
}

// Which parameters of a method 0 call count, seen in the values it reads and the image it
// writes: only the first 20 records, and of those only the ones with a value, numbered without
// gaps.
struct CountedCase {
  const char* name;
  const char* text;                  // parameter 1; parameter 2 is the path
  void (*addFrom3)(host::Call& c);   // parameters 3 onwards
  size_t integerReads;               // parameters 3 to n
  uint32_t width;
  uint32_t pixelsPerMetre;
  const char* level;
};

void PrintTo(const CountedCase& k, std::ostream* out) { *out << k.name; }

class CountedParameters : public StaticMethodCall,
                          public testing::WithParamInterface<CountedCase> {};

TEST_P(CountedParameters, TheMethodReadsOnlyTheParametersThatCount) {
  const CountedCase& k = GetParam();
  host::Call c(host, 0);
  c.param(host::textUtf8(k.text)).param(host::textUtf8(out));
  k.addFrom3(c);
  call(c);
  EXPECT_EQ(host.countEvents("valueGetLong"), k.integerReads);
  EXPECT_EQ(host.countEvents("valueGetText"), 2u);  // the text and the path
  const QrImage image = fileImage(out);
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.width, k.width);
  EXPECT_EQ(image.pixelsPerMetre, k.pixelsPerMetre);
  ASSERT_TRUE(image.symbol.found) << image.symbol.error;
  EXPECT_EQ(image.symbol.bytes, k.text);
  EXPECT_EQ(image.symbol.ecLevel, k.level);
  send(message::kMemoryDeletion, c);
}

const CountedCase kCountedCases[] = {
    // Parameters 21 to 25 never count: their values would make n 7 and have parameters 3 to 6
    // read (each without a value, so the module size would fall to 1). With n 2 the options keep
    // their defaults.
    {"OnlyTheFirst20ParametersAreLookedAt", "twenty",
     [](host::Call& c) {
       for (int number = 3; number <= 20; ++number) c.paramWithoutValue();
       for (int number = 21; number <= 25; ++number) c.param(host::integer(10));
     },
     0, side(2, 3), k72Dpi, "L"},
    // 25 parameters with values: the method gets 20 and reads 1 to 6 by number, no other.
    {"TwentyFiveValuesGiveTheMethodItsSixParameters", "twenty-five",
     [](host::Call& c) {
       c.param(host::integer(5)).param(host::integer(3)).param(host::integer(4));
       c.param(host::integer(300));
       for (int number = 7; number <= 25; ++number) c.param(host::integer(1));
     },
     4, side(5, 4), 11811, "H"},
    // Parameter 3 without a value: the values of 1, 2, 4 and 5 make n 4, so parameter 4 (level H)
    // is read and parameter 5 (module size 6) is not; a gap counted in n would have read it.
    {"ARecordWithoutAValueLeavesNoGap", "gap",
     [](host::Call& c) {
       c.paramWithoutValue().param(host::integer(3)).param(host::integer(6));
     },
     1, side(2, 3), k72Dpi, "H"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CountedParameters, testing::ValuesIn(kCountedCases),
                         [](const testing::TestParamInfo<CountedCase>& info) {
                           return std::string(info.param.name);
                         });

// Method 1 stores the PNG in parameter 2's value; deleting the wrappers leaves it and every other
// parameter value as the method left them, and frees none of the host's values.
TEST_F(StaticMethodCall, ParameterValuesOutliveTheWrappers) {
  struct Case {
    std::vector<int32_t> numbers;  // parameters 3 onwards
    uint32_t width;
    uint32_t pixelsPerMetre;
    const char* level;
  };
  const Case cases[] = {
      {{}, side(2, 3), k72Dpi, "L"},
      {{3, 1, 4, 96}, side(3, 4), 3779, "M"},
  };
  const std::string text = "Grüße, 日本語 🎉";
  for (const Case& k : cases) {
    host::Call c(host, 1);
    c.param(host::textUtf8(text)).param(host::empty());
    for (const int32_t n : k.numbers) c.param(host::integer(n));
    Strings parameterValues;
    for (int n = 1; n <= 2 + static_cast<int>(k.numbers.size()); ++n) {
      parameterValues.push_back(host.valueName(c.record(n)->value));
    }
    call(c);

    const host::Value& target = c.paramValue(2);
    ASSERT_EQ(target.kind, host::ValueKind::Binary);
    EXPECT_EQ(target.fieldType, 28);
    EXPECT_EQ(target.subtype, 255);
    EXPECT_EQ(c.record(2)->changed, 1);
    const QrImage image = testsupport::inspectQrImage(target.bytes);
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.width, k.width);
    EXPECT_EQ(image.pixelsPerMetre, k.pixelsPerMetre);
    ASSERT_TRUE(image.symbol.found) << image.symbol.error;
    EXPECT_EQ(image.symbol.bytes, text);
    EXPECT_EQ(image.symbol.ecLevel, k.level);

    EXPECT_EQ(c.paramValue(1).text, toHost(text));
    for (size_t i = 0; i < k.numbers.size(); ++i) {
      const host::Value& number = c.paramValue(3 + static_cast<int>(i));
      EXPECT_EQ(number.kind, host::ValueKind::Integer);
      EXPECT_EQ(number.integer, k.numbers[i]);
    }
    for (const host::Event& e : host.eventsNamed("valueFree")) {
      for (const std::string& name : parameterValues) EXPECT_NE(e.args, Strings{name});
    }
    EXPECT_FALSE(testsupport::fileExists(work.path() + "/tempQRimage.png"));

    const testsupport::Bytes stored = target.bytes;
    EXPECT_EQ(send(message::kMemoryDeletion, c), 1);
    EXPECT_EQ(c.paramValue(2).bytes, stored);  // the deletion leaves it too
    EXPECT_EQ(host.liveBundleValues(), 0);
  }
}

}  // namespace
