// Allocations made to throw std::bad_alloc at each point in turn through whole static method
// calls, sent to the entry point as the host sends them. No exception may reach the host: the
// entry point answers 0 for a call that a throw ended, and the call leaves no host value, file
// object, list, system string or temporary file behind (heap blocks are LeakSanitizer's, in the
// sanitizer build). The host's own allocations never throw: its services run as the host's side.
#include <gtest/gtest.h>

#include <string>

#include "QR.h"
#include "component_messages.h"
#include "host.h"
#include "host_side_services.h"
#include "png_chunks.h"
#include "process_state.h"
#include "sysstring.h"
#include "temp_dir.h"
#include "throwing_new.h"

using testsupport::TempDir;

namespace {

constexpr int32_t kFileMethod = 0;
constexpr int32_t kFieldMethod = 1;
constexpr int32_t kPictureFieldType = 28;
constexpr size_t kMaxThrowPoints = 10000;  // far more allocations than a call makes
const std::u32string kText = U"allocations that throw";
const std::u32string kBefore = U"kept";

std::u32string characters(const std::string& ascii) {
  return std::u32string(ascii.begin(), ascii.end());
}

struct ThrowCase {
  const char* name;
  int32_t method;
};

void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.name; }

class ThrowingAllocation : public testing::TestWithParam<ThrowCase> {
 protected:
  // complib keeps the table of the process's first message: the host's, run as its side.
  ThrowingAllocation() {
    host::Call first(host, kFileMethod);
    first.info()->services = throwing::hostSideServices(host.services());
    ECOsetupCallbacks(nullptr, first.info(), nullptr);
    host.settings().libraryPath = characters(folder.file("library.lbs"));
  }

  struct Outcome {
    bool thrown = false;
    int32_t answer = -1;
  };

  // One static method call with allocation `throwAt` throwing, then the memory deletion message.
  // Checks that nothing of the call is left.
  Outcome callThrowingAt(size_t throwAt) {
    const ThrowCase& c = GetParam();
    host::Call call(host, c.method);
    call.param(host::text(kText));
    call.param(c.method == kFileMethod ? host::text(characters(outputPath())) : host::text(kBefore));
    const int64_t stringsBefore = sysStringLiveCount();
    Outcome outcome;
    const std::string errors = testsupport::captureStream(stderr, [&] {
      const throwing::ThrowingAllocations allocations(throwAt);
      outcome.answer = QRWndProc(nullptr, message::kStaticMethodCall, 0, 0, call.info());
      outcome.thrown = allocations.thrown();
    });
    QRWndProc(nullptr, message::kMemoryDeletion, 0, 0, call.info());

    EXPECT_EQ(outcome.answer, outcome.thrown ? 0 : 1);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(host.liveBundleValues(), 0);
    EXPECT_EQ(host.liveFiles(), 0);
    EXPECT_EQ(host.liveLists(), 0);
    EXPECT_EQ(sysStringLiveCount(), stringsBefore);
    EXPECT_FALSE(testsupport::fileExists(folder.file("tempQRimage.png")));
    if (c.method == kFieldMethod) {
      // The target holds the whole image, or, when a throw came before the store, what it held.
      const host::Value& target = call.paramValue(2);
      const bool stored = call.record(2)->changed != 0;
      EXPECT_TRUE(stored || outcome.thrown);
      if (stored) {
        EXPECT_EQ(target.kind, host::ValueKind::Binary);
        EXPECT_EQ(target.fieldType, kPictureFieldType);
        EXPECT_EQ(testsupport::parsePngChunks(target.bytes).error, "");
      } else {
        EXPECT_EQ(target.kind, host::ValueKind::Character);
        EXPECT_EQ(target.text, kBefore);
      }
    }
    return outcome;
  }

  std::string outputPath() const { return folder.file("out.png"); }

  host::Host host;
  TempDir folder;
};

TEST_P(ThrowingAllocation, EachThrowEndsTheCallWithZeroAndLeavesNothing) {
  size_t throwAt = 1;
  for (; throwAt <= kMaxThrowPoints; ++throwAt) {
    SCOPED_TRACE("allocation " + std::to_string(throwAt) + " throws");
    if (!callThrowingAt(throwAt).thrown) break;
  }
  ASSERT_LE(throwAt, kMaxThrowPoints) << "no call went through";
  EXPECT_GT(throwAt, 1u) << "the call made no allocation";
  EXPECT_GT(throwing::HostSide::entered(), 0u) << "complib is not bound to the host's side";
  if (GetParam().method == kFileMethod) {
    EXPECT_TRUE(testsupport::fileExists(outputPath()));
  }
}

const ThrowCase kThrowCases[] = {
    {"Method0", kFileMethod},
    {"Method1", kFieldMethod},
};
INSTANTIATE_TEST_SUITE_P(Methods, ThrowingAllocation, testing::ValuesIn(kThrowCases),
                         [](const testing::TestParamInfo<ThrowCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
