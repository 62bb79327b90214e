// The last parameter that a static method call looks at is number 20: a value there counts
// towards n, one at number 21 does not. Parameter 5 has no value, so n reaches 6 (and parameter 6,
// the dpi, is read) only when the value at the far end counts.
#include <cstdint>
#include <optional>
#include <string>

#include "component_host.h"
#include "qr_image.h"
#include "temp_dir.h"

namespace {

constexpr int32_t kDpi = 300;
constexpr uint32_t kDpiPixelsPerMetre = 11811;
constexpr uint32_t kDefaultPixelsPerMetre = 2834;  // 72 dpi
constexpr int kLastCounted = 20;

struct FarValue {
  int number;  // the parameter that holds the last value, all between it and 6 have none
  uint32_t pixelsPerMetre;
  size_t integerReads;  // parameters 3, 4 and, when n reaches 6, 6 (5 has no value to read)
};

void PrintTo(const FarValue& c, std::ostream* out) { *out << "value at " << c.number; }

class ParameterLimit : public ComponentTest, public testing::WithParamInterface<FarValue> {};

TEST_P(ParameterLimit, OnlyAValueAmongTheFirst20Counts) {
  const FarValue& c = GetParam();
  const std::string out = work.path() + "/limit.png";
  host::Call call(host, 0);
  call.param(host::textUtf8("limit")).param(host::textUtf8(out));
  call.param(host::integer(2)).param(host::integer(0)).paramWithoutValue();
  call.param(host::integer(kDpi));
  for (int number = 7; number < c.number; ++number) call.paramWithoutValue();
  call.param(host::integer(1));

  host.clearEvents();
  EXPECT_EQ(send(message::kStaticMethodCall, call), 1);
  EXPECT_EQ(host.countEvents("valueGetLong"), c.integerReads);
  const std::optional<testsupport::Bytes> file = testsupport::readFileBytes(out);
  ASSERT_TRUE(file.has_value());
  const testsupport::QrImage image = testsupport::inspectQrImage(*file);
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.pixelsPerMetre, c.pixelsPerMetre);
  ASSERT_TRUE(image.symbol.found) << image.symbol.error;
  EXPECT_EQ(image.symbol.bytes, "limit");
  EXPECT_EQ(send(message::kMemoryDeletion, call), 1);
  EXPECT_EQ(host.liveBundleValues(), 0);
}

INSTANTIATE_TEST_SUITE_P(FarEnd, ParameterLimit,
                         testing::Values(FarValue{kLastCounted, kDpiPixelsPerMetre, 3},
                                         FarValue{kLastCounted + 1, kDefaultPixelsPerMetre, 2}),
                         [](const testing::TestParamInfo<FarValue>& info) {
                           return "ValueAt" + std::to_string(info.param.number);
                         });

}  // namespace
