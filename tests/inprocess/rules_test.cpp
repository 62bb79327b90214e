// The parameter rules: which raw parameters are read, in which order, and the encoding options
// they give.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <ostream>
#include <vector>

#include "QR.h"

namespace {

constexpr int32_t kMissing = -99;  // what the reader gives for a missing parameter

// A reader over a call's raw parameters that records every parameter number asked for.
class RecordingReader {
 public:
  explicit RecordingReader(std::map<int32_t, int32_t> values) : values_(std::move(values)) {}

  RawParamReader reader() {
    return [this](int32_t number) {
      calls_.push_back(number);
      const auto found = values_.find(number);
      return found == values_.end() ? kMissing : found->second;
    };
  }
  const std::vector<int32_t>& calls() const { return calls_; }

 private:
  std::map<int32_t, int32_t> values_;
  std::vector<int32_t> calls_;
};

struct RuleCase {
  int32_t n;
  std::map<int32_t, int32_t> raw;  // parameter number -> raw integer; others are missing
  EncodingOptions expected;
  std::vector<int32_t> expectedCalls;
};

std::ostream& operator<<(std::ostream& out, const RuleCase& c) {
  out << "n=" << c.n << " raw={";
  for (const auto& [number, value] : c.raw) out << " " << number << ":" << value;
  return out << " }";
}

class ParameterRules : public testing::TestWithParam<RuleCase> {};

TEST_P(ParameterRules, GiveOptionsAndReadOnlyReachedParametersInOrder) {
  const RuleCase& c = GetParam();
  RecordingReader raw(c.raw);
  const EncodingOptions options = applyParameterRules(c.n, raw.reader());
  EXPECT_EQ(options.version, c.expected.version);
  EXPECT_EQ(options.level, c.expected.level);
  EXPECT_EQ(options.moduleSize, c.expected.moduleSize);
  EXPECT_EQ(options.dpi, c.expected.dpi);
  EXPECT_EQ(raw.calls(), c.expectedCalls);
}

const std::vector<int32_t> kReadsNone = {};
const std::vector<int32_t> kReads3 = {3};
const std::vector<int32_t> kReads3To4 = {3, 4};
const std::vector<int32_t> kReads3To5 = {3, 4, 5};
const std::vector<int32_t> kReads3To6 = {3, 4, 5, 6};
// Every raw parameter present with a value that would change its option.
const std::map<int32_t, int32_t> kAllSet = {{3, 7}, {4, 2}, {5, 9}, {6, 300}, {7, 5}, {8, 1}};

const RuleCase kRuleCases[] = {
    // n = 2 or less: nothing is read, all defaults.
    {INT32_MIN, kAllSet, {2, 0, 3, 72}, kReadsNone},
    {-1, kAllSet, {2, 0, 3, 72}, kReadsNone},
    {0, kAllSet, {2, 0, 3, 72}, kReadsNone},
    {1, kAllSet, {2, 0, 3, 72}, kReadsNone},
    {2, kAllSet, {2, 0, 3, 72}, kReadsNone},
    // n = 3: the version; out of range gives the default 2.
    {3, {{3, 0}}, {0, 0, 3, 72}, kReads3},
    {3, {{3, 1}}, {1, 0, 3, 72}, kReads3},
    {3, {{3, 40}}, {40, 0, 3, 72}, kReads3},
    {3, {{3, 41}}, {2, 0, 3, 72}, kReads3},
    {3, {{3, -1}}, {2, 0, 3, 72}, kReads3},
    {3, {{3, kMissing}}, {2, 0, 3, 72}, kReads3},
    {3, {{3, INT32_MAX}}, {2, 0, 3, 72}, kReads3},
    {3, {{3, INT32_MIN}}, {2, 0, 3, 72}, kReads3},
    {3, kAllSet, {7, 0, 3, 72}, kReads3},
    // n = 4: the level, clamped to 0..3.
    {4, {{4, 0}}, {2, 0, 3, 72}, kReads3To4},
    {4, {{4, 3}}, {2, 3, 3, 72}, kReads3To4},
    {4, {{4, 4}}, {2, 3, 3, 72}, kReads3To4},
    {4, {{4, 1000}}, {2, 3, 3, 72}, kReads3To4},
    {4, {{4, -1}}, {2, 0, 3, 72}, kReads3To4},
    {4, {{4, kMissing}}, {2, 0, 3, 72}, kReads3To4},
    {4, {{4, INT32_MIN}}, {2, 0, 3, 72}, kReads3To4},
    {4, kAllSet, {7, 2, 3, 72}, kReads3To4},
    // n = 5: the module size, clamped to 1..20; a missing value gives 1, not the default 3.
    {5, {{5, 1}}, {2, 0, 1, 72}, kReads3To5},
    {5, {{5, 20}}, {2, 0, 20, 72}, kReads3To5},
    {5, {{5, 21}}, {2, 0, 20, 72}, kReads3To5},
    {5, {{5, 0}}, {2, 0, 1, 72}, kReads3To5},
    {5, {{5, -5}}, {2, 0, 1, 72}, kReads3To5},
    {5, {{5, kMissing}}, {2, 0, 1, 72}, kReads3To5},
    {5, {{5, INT32_MAX}}, {2, 0, 20, 72}, kReads3To5},
    // n = 5 while parameter 6 has a value: it is not read.
    {5, kAllSet, {7, 2, 9, 72}, kReads3To5},
    // n = 6: the dpi; out of range gives the default 72.
    {6, {{6, 50}}, {2, 0, 1, 50}, kReads3To6},
    {6, {{6, 600}}, {2, 0, 1, 600}, kReads3To6},
    {6, {{6, 49}}, {2, 0, 1, 72}, kReads3To6},
    {6, {{6, 601}}, {2, 0, 1, 72}, kReads3To6},
    {6, {{6, 0}}, {2, 0, 1, 72}, kReads3To6},
    {6, {{6, kMissing}}, {2, 0, 1, 72}, kReads3To6},
    // Every read parameter missing: version 2, level 0, module size 1 (the lower bound), dpi 72.
    {6, {}, {2, 0, 1, 72}, kReads3To6},
    {6, kAllSet, {7, 2, 9, 300}, kReads3To6},
    // Every option in range, each from its own parameter only.
    {6, {{3, 0}, {4, 3}, {5, 20}, {6, 600}}, {0, 3, 20, 600}, kReads3To6},
    {6, {{3, 40}, {4, 1}, {5, 2}, {6, 96}}, {40, 1, 2, 96}, kReads3To6},
    // Parameters 7 and above are never read.
    {7, kAllSet, {7, 2, 9, 300}, kReads3To6},
    {20, kAllSet, {7, 2, 9, 300}, kReads3To6},
    {INT32_MAX, kAllSet, {7, 2, 9, 300}, kReads3To6},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParameterRules, testing::ValuesIn(kRuleCases));

}  // namespace
