// bundle_tests [gtest options] BUNDLE_FOLDER GENERATION: runs the shared suite on one built
// bundle; GENERATION is the complib generation the bundle must be built against, "10" or
// "earlier".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bundle_under_test.h"

namespace {

std::string folder;
bool generation10 = false;

}  // namespace

const std::string& bundleFolder() { return folder; }

std::string bundleName() { return std::filesystem::path(folder).stem().string(); }

bool bundleIsGeneration10() { return generation10; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);  // takes the gtest options out of argv
  if (argc != 3 || (std::strcmp(argv[2], "10") != 0 && std::strcmp(argv[2], "earlier") != 0)) {
    std::fprintf(stderr, "usage: bundle_tests [gtest options] BUNDLE_FOLDER 10|earlier\n");
    return 2;
  }
  folder = std::filesystem::path(argv[1]).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  generation10 = std::strcmp(argv[2], "10") == 0;
  return RUN_ALL_TESTS();
}
