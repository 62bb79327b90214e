/*
 * Creates the scratch folder on first use and deletes it at normal exit; texts are computed, so
 * every run encodes the same bytes.
 */
#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace benchsupport {

const std::string& folder() {
  struct Folder {
    std::string path;
    Folder() {
      char pattern[] = "/tmp/qrbench-XXXXXX";
      // mkdtemp fills in the X's in place, so the pattern must be a writable array.
      if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        exit(1);
      }
      path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path); }
  };
  static const Folder made;
  return made.path;
}

std::string textOfBytes(int64_t count) {
  std::string text(static_cast<size_t>(count), ' ');
  // 7 and 94 share no factor, so the text repeats only after 94 bytes; i = 14 gives 98 mod 94 = 4,
  // a percent sign.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + (i * 7) % 94);
  return text;
}

}  // namespace benchsupport
