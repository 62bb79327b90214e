// The component linked in process, on a Host to which complib is bound: complib initialised with
// a bundle folder whose string table names the library and both methods with texts of the tests'
// own, and the host's current-library path in a temporary folder, where static method 1 puts its
// temporary file. Messages go straight to QRWndProc.
#ifndef TESTS_INPROCESS_COMPONENT_HOST_H
#define TESTS_INPROCESS_COMPONENT_HOST_H

#include <string>

#include "QR.h"
#include "bound_host.h"
#include "component_messages.h"
#include "temp_dir.h"

class ComponentTest : public BoundHostTest {
 protected:
  static constexpr const char* kLibraryName = "Library under test";
  static constexpr const char* kFileMethodName = "$fileMethodUnderTest";
  static constexpr const char* kFieldMethodName = "$fieldMethodUnderTest";

  void SetUp() override {
    bundle.write("Contents/Resources/en.lproj/Localizable.strings",
                 entry(1000, kLibraryName) + entry(8000, kFileMethodName) +
                     entry(8001, kFieldMethodName));
    const std::string executable = bundle.path() + "/Contents/MacOS/qrcomp";
    const PlatformBundle platformBundle{bundle.path().c_str(), executable.c_str()};
    ASSERT_EQ(__ExtInitialize(&platformBundle), 0);
    host.settings().libraryPath = toHost(work.path() + "/library.lbs");
  }
  void TearDown() override { __ExtTerminate(); }

  int32_t send(int64_t number, host::Call& call, uint64_t word1 = 0, uint64_t word2 = 0) {
    return QRWndProc(nullptr, number, word1, word2, call.info());
  }

  static std::u32string toHost(const std::string& utf8) { return host::textUtf8(utf8).text; }
  static std::string entry(int id, const std::string& text) {
    return "\"COMP_RES_" + std::to_string(id) + "\" = \"" + text + "\";\n";
  }

  testsupport::TempDir bundle;
  testsupport::TempDir work;  // the current library's folder, and the tests' output files
};

#endif
