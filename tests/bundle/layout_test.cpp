// The bundle on disk: its Info.plist names the module and the minimum system version of its
// complib generation, and the module exports exactly the entry point and complib's initialisers.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "bundle_under_test.h"
#include "host.h"
#include "temp_dir.h"

namespace {

// The <string> that follows <key>KEY</key> in a property list; empty when there is none.
std::string plistString(const std::string& plist, const std::string& key) {
  // Both tags are part of the search, so a longer key that merely begins with this one does not
  // match.
  const std::string keyElement = "<key>" + key + "</key>";
  const size_t at = plist.find(keyElement);
  if (at == std::string::npos) return "";
  const std::string open = "<string>";
  // Only white space may stand between key and value, so a key with another kind of value gives ""
  // instead of the string of a later key.
  const size_t start = plist.find_first_not_of(" \t\r\n", at + keyElement.size());
  if (start == std::string::npos || plist.compare(start, open.size(), open) != 0) return "";
  const size_t end = plist.find("</string>", start);
  // With "<string>BNDL</string>" at 100, end is 112, so 4 characters are taken from 108.
  return end == std::string::npos ? "" : plist.substr(start + open.size(),
                                                       end - start - open.size());
}

TEST(BundleLayout, InfoPlistNamesTheModuleAndTheMinimumSystem) {
  const std::map<std::string, std::string> minimumSystem = {{"qrcomp", "10.9"},
                                                            {"qrcomp10", "10.11"}};
  const std::string name = bundleName();
  // An unknown name must stop the test here, because minimumSystem.at(name) below would throw.
  ASSERT_EQ(minimumSystem.count(name), 1u) << "not one of the deliverables: " << name;

  const std::optional<testsupport::Bytes> bytes =
      testsupport::readFileBytes(bundleFolder() + "/Contents/Info.plist");
  ASSERT_TRUE(bytes.has_value());
  const std::string plist(bytes->begin(), bytes->end());
  EXPECT_EQ(plistString(plist, "LSMinimumSystemVersion"), minimumSystem.at(name));
  EXPECT_EQ(plistString(plist, "CFBundleExecutable"), name);
  EXPECT_EQ(plistString(plist, "CFBundlePackageType"), "BNDL");
  EXPECT_TRUE(testsupport::fileExists(host::bundleExecutablePath(bundleFolder())));
  EXPECT_TRUE(testsupport::fileExists(bundleFolder() +
                                      "/Contents/Resources/en.lproj/Localizable.strings"));
}

TEST(BundleLayout, TheModuleExportsExactlyTheFourEntryPoints) {
  const std::string module = host::bundleExecutablePath(bundleFolder());
  // Undefined symbols have no address column; leaving them out keeps three words on each line for
  // the parsing below.
  const std::string command = std::string(NM_PROGRAM) + " -D --defined-only '" + module + "'";
  // The deleter closes the pipe on every way out. The exit status of the command is not looked at:
  // a failed run shows as missing names in the final comparison.
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  // A line longer than 255 characters arrives in pieces, which the appending joins again.
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) listing += buffer;

  // Each line: address, type letter, name.
  std::set<std::string> names;
  std::istringstream lines(listing);
  std::string address, type, symbol;
  while (lines >> address >> type >> symbol) names.insert(symbol);
  // Comparing whole sets makes an additional exported symbol fail the test just as a missing one
  // does.
  EXPECT_EQ(names, (std::set<std::string>{"QRWndProc", "__ExtInitialize", "__ExtDAMInitialize",
                                          "__ExtTerminate"}))
      << listing;
}

}  // namespace
