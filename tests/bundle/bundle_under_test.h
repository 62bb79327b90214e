// The bundle that this run of bundle_tests checks: its folder and the complib generation it must
// be built against, given on the command line.
#ifndef TESTS_BUNDLE_BUNDLE_UNDER_TEST_H
#define TESTS_BUNDLE_BUNDLE_UNDER_TEST_H

#include <string>

// The bundle's folder, NAME.bundle, as given.
const std::string& bundleFolder();
// NAME: the folder's last name without ".bundle".
std::string bundleName();
// Whether the bundle must be built against complib generation 10 (otherwise the earlier one).
bool bundleIsGeneration10();

#endif
