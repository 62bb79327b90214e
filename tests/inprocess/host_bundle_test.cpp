// The stand-in host's bundle loader, on small modules built for it and copied into bundles.
#include <dlfcn.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bound_host.h"
#include "temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// A bundle folder as it may be spelt and the module path expected for it. The rows vary the
// spelling.
struct ModulePath {
  std::string folder;
  std::string module;
};

TEST(BundleExecutablePath, IsTheModuleNamedAfterTheFolder) {
  // The module takes the folder's last name without ".bundle", while the folder keeps it. A "/" at
  // the end adds nothing: "/x/qrcomp10.bundle/" gives the same path as it would without the slash.
  // A folder without the suffix lends its whole name, and a relative folder stays relative.
  const std::vector<ModulePath> table = {
      {"/x/qrcomp.bundle", "/x/qrcomp.bundle/Contents/MacOS/qrcomp"},
      {"/x/qrcomp10.bundle/", "/x/qrcomp10.bundle/Contents/MacOS/qrcomp10"},
      {"/x/plain", "/x/plain/Contents/MacOS/plain"},
      {"rel.bundle", "rel.bundle/Contents/MacOS/rel"},
  };
  for (const ModulePath& p : table) EXPECT_EQ(host::bundleExecutablePath(p.folder), p.module);
}

class BundleLoader : public BoundHostTest {
 protected:
  // A bundle NAME.bundle in the temporary folder holding a copy of `module` and the string table.
  std::string makeBundle(const std::string& name, const char* module) {
    const std::string bundle = folder.path() + "/" + name + ".bundle";
    // The bundle's name is part of resource 1000, so the text a bundle answers shows that its own
    // table was read.
    folder.write(name + ".bundle/Contents/Resources/en.lproj/Localizable.strings",
                 "\"COMP_RES_1000\" = \"Echo " + name + "\";");
    // copy_file makes no folders, so Contents/MacOS has to exist before the copy.
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    // A copy gives the bundle a module file of its own, which dlopen loads apart from the other
    // copies. copy_file throws when the target exists, so a name serves once per test.
    std::filesystem::copy_file(module, host::bundleExecutablePath(bundle));
    return bundle;
  }

  testsupport::TempDir folder;
};

TEST_F(BundleLoader, LoadsInitialisesAndCallsTheBundle) {
  // 99 differs from the 0 and 1 that the bundle itself answers below, so a 99 can be recognised as
  // the default procedure's.
  host.settings().defaultWindowProcAnswer = 99;
  for (const auto init : {host::LoadedBundle::Initialiser::Ext,
                          host::LoadedBundle::Initialiser::DataAccess}) {
    const bool dataAccess = init == host::LoadedBundle::Initialiser::DataAccess;
    const std::string name = dataAccess ? "echodam" : "echo";
    const host::LoadedBundle bundle(makeBundle(name, ECHO_MODULE), init);
    // Drops what loading logged, and what the first round logged, so that the count of "attached"
    // at the end covers the three sends below.
    host.clearEvents();
    host::Call call(host, 0);
    EXPECT_EQ(bundle.send(0x10000, call.info()), dataAccess ? 1 : 0);
    ASSERT_EQ(call.addedRecords().size(), 1u);
    EXPECT_EQ(host.valueOf(call.addedRecords()[0]->value).text,
              U"Echo " + std::u32string(name.begin(), name.end()));
    // A message the bundle does not handle goes on to the default procedure with its arguments
    // intact: 0x42 is logged in decimal as 66, followed by 5 and 6.
    EXPECT_EQ(bundle.send(0x42, call.info(), nullptr, 5, 6), 99);
    EXPECT_EQ(argsOf("defaultWindowProc"), (std::vector<Strings>{{"null", "66", "5", "6"}}));
    EXPECT_EQ(bundle.send(kMemoryDeletionMessage, call.info()), 1);
    // The value in the added record is the bundle's and lives until the deletion message, so it
    // has to be read before that.
    EXPECT_EQ(host.liveBundleValues(), 0);
    EXPECT_EQ(host.countEvents("attached"), 3u);
  }
}

// A host built before resourceLength was appended: the bundle binds to its shorter table and
// never calls past its end, so the resource keeps its whole length.
TEST_F(BundleLoader, ABundleCallsNoEntryBeyondTheHostsTable) {
  host.settings().resourceLengthLimits[1000] = 2;
  HostServices older = *host.services();
  // The offset of resourceLength as the size makes the table end just before that entry. The copy
  // still holds the pointer, so a call past the stated size would work and be logged.
  older.size = offsetof(HostServices, resourceLength);
  const host::LoadedBundle bundle(makeBundle("older", ECHO_MODULE));
  host::Call call(host, 0);
  call.info()->services = &older;
  EXPECT_EQ(bundle.send(0x10000, call.info()), 0);
  ASSERT_EQ(call.addedRecords().size(), 1u);
  EXPECT_EQ(host.valueOf(call.addedRecords()[0]->value).text, U"Echo older");
  EXPECT_EQ(host.countEvents("resourceLength"), 0u);
  EXPECT_EQ(bundle.send(kMemoryDeletionMessage, call.info()), 1);
  EXPECT_EQ(host.liveBundleValues(), 0);
}

// After destruction an unloaded module is gone from the process; a kept one is still mapped
// (dlopen with RTLD_NOLOAD finds it).
TEST_F(BundleLoader, UnloadsOrKeepsTheModuleAtDestruction) {
  using AtDestruction = host::LoadedBundle::AtDestruction;
  for (const auto atDestruction : {AtDestruction::Unload, AtDestruction::KeepMapped}) {
    const bool keep = atDestruction == AtDestruction::KeepMapped;
    // Two names give two module files, so the module kept in one round cannot answer for the
    // other.
    const std::string bundle = makeBundle(keep ? "kept" : "unloaded", ECHO_MODULE);
    {
      // The inner block ends the loader's life before the dlopen below looks for the module. The
      // call is declared after the loader and so is destroyed before it.
      const host::LoadedBundle loaded(bundle, host::LoadedBundle::Initialiser::Ext,
                                      atDestruction);
      host::Call call(host, 0);
      EXPECT_EQ(loaded.send(0x10000, call.info()), 0);
      EXPECT_EQ(loaded.send(kMemoryDeletionMessage, call.info()), 1);
    }
    void* module = dlopen(host::bundleExecutablePath(bundle).c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(module != nullptr, keep) << bundle;
    // A successful dlopen adds a reference even with RTLD_NOLOAD; this gives it back.
    if (module != nullptr) dlclose(module);
  }
}

TEST_F(BundleLoader, RefusesWhatIsNoBundleWithAReadableMessage) {
  const auto failureOf = [](const std::string& folder) {
    try {
      host::LoadedBundle bundle(folder);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    // Neither expectation below matches "loaded", so a folder that loads after all fails the test.
    return std::string("loaded");
  };
  const std::string missing = folder.path() + "/missing.bundle";
  EXPECT_NE(failureOf(missing).find("cannot load the bundle " + missing), std::string::npos);
  const std::string bare = makeBundle("bare", BARE_MODULE);
  EXPECT_EQ(failureOf(bare), "the bundle " + bare + " does not export __ExtInitialize");
}

}  // namespace
