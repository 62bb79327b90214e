// A write that fails after the writer opened the temporary file, when the host gave the library's
// path in its colon-separated form: the file on disk is named by the POSIX form, and that is the
// one method 1 removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bound_host.h"
#include "method_call.h"
#include "process_state.h"
#include "temp_dir.h"
#include "writer_messages.h"

using namespace faultsupport;

namespace {

// A version 40 symbol at module size 20 is many times this and the stream's buffer, so that
// libpng's own writes fail once the file has been opened.
constexpr rlim_t kFileSizeLimit = 1000;

class ColonTemporaryFile : public BoundHostTest {
 protected:
  testsupport::TempDir folder;
};

TEST_F(ColonTemporaryFile, AFailedWriteRemovesThePosixFile) {
  // "Scratch:app/main.lbs": the folder part is "Scratch:app/", the temporary file
  // "Scratch:app/tempQRimage.png", on disk FOLDER/app:tempQRimage.png.
  host.settings().volumes[U"Scratch"] = folder.path();
  host.settings().libraryPath = U"Scratch:app/main.lbs";
  const host::Value before = host::text(U"kept");
  MethodOutcome outcome;
  {
    const testsupport::ScopedFileSizeLimit limit(kFileSizeLimit);
    outcome = callStaticMethod(host, {kFieldMethod,
                                      {host::text(U"colon form"), before, host::integer(40),
                                       host::integer(0), host::integer(20)}});
  }
  expectNothingLeft(outcome);
  EXPECT_TRUE(outcome.reportedTrue);
  testsupport::expectLibpngErrorThenWriteFailure(outcome.errors);
  EXPECT_EQ(outcome.fileServices, std::vector<std::string>{});
  expectTarget(outcome, before, false, "");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
