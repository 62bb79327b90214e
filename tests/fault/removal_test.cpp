// What method 1 removes after its writer failed: only a file that the writer opened. A file of
// the temporary name that was there before stays as it was when the writer failed before it
// opened the path.
#include <gtest/gtest.h>

#include <string>

#include "bound_host.h"
#include "method_call.h"
#include "temp_dir.h"

using namespace faultsupport;
using testsupport::TempDir;

namespace {

constexpr size_t kRowBufferMalloc = 3;  // after the reader's working buffer and the text
constexpr size_t kPaletteMalloc = 4;    // the writer has opened the file by then
constexpr const char* kAllocationFailed = "Failed to allocate memory.\n";

struct RemovalCase {
  const char* name;
  size_t failingMalloc;
  bool earlierFileStays;
};

void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class Method1Removal : public BoundHostTest, public testing::WithParamInterface<RemovalCase> {
 protected:
  Method1Removal() {
    const std::string library = folder.file("library.lbs");
    host.settings().libraryPath = std::u32string(library.begin(), library.end());
  }

  TempDir folder;
};

TEST_P(Method1Removal, RemovesTheTemporaryFileOnlyWhenItsWriterOpenedIt) {
  const RemovalCase& c = GetParam();
  const std::string temporary = folder.file("tempQRimage.png");
  const testsupport::Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  ASSERT_TRUE(testsupport::writeFileBytes(temporary, earlier));

  const host::Value before = host::text(U"kept");
  MethodCall call{kFieldMethod, {host::text(U"removal"), before}};
  call.failingMalloc = c.failingMalloc;
  const MethodOutcome outcome = callStaticMethod(host, call);
  expectNothingLeft(outcome);
  EXPECT_TRUE(outcome.reportedTrue);
  EXPECT_EQ(outcome.errors, kAllocationFailed);
  EXPECT_EQ(outcome.fileServices, std::vector<std::string>{});
  expectTarget(outcome, before, false, "");
  EXPECT_EQ(testsupport::readFileBytes(temporary),
            c.earlierFileStays ? std::optional<testsupport::Bytes>(earlier) : std::nullopt);
}

const RemovalCase kRemovalCases[] = {
    {"RowBufferBeforeTheOpen", kRowBufferMalloc, true},
    {"PaletteAfterTheOpen", kPaletteMalloc, false},
};
INSTANTIATE_TEST_SUITE_P(Allocations, Method1Removal, testing::ValuesIn(kRemovalCases),
                         [](const testing::TestParamInfo<RemovalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
