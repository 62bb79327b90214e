// bundle_tests [gtest options] BUNDLE_FOLDER: runs the shared suite on one built bundle.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "bundle_under_test.h"

namespace {

std::string folder;

}  // namespace

const std::string& bundleFolder() { return folder; }

std::string bundleName() { return std::filesystem::path(folder).stem().string(); }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);  // takes the gtest options out of argv
  if (argc != 2) {
    std::fprintf(stderr, "usage: bundle_tests [gtest options] BUNDLE_FOLDER\n");
    return 2;
  }
  folder = std::filesystem::path(argv[1]).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return RUN_ALL_TESTS();
}
