// The stand-in host's path rule, from host form to POSIX.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

namespace {

struct PathCase {
  std::u32string hostForm;
  std::string posix;
};

TEST(PathRule, MapsVolumesAndNamesAndLeavesPosixPathsAlone) {
  host::Host host;
  host.settings().volumes[U"Scratch"] = "/tmp/scratch";
  const std::vector<PathCase> table = {
      {U"/tmp/a:b/c", "/tmp/a:b/c"},  // begins with "/": POSIX, its ":" kept
      {U"plain/relative", "plain/relative"},
      {U"", ""},
      {U"Macintosh HD:Users:me:f.png", "/Users/me/f.png"},
      {U"Macintosh HD:", "/"},
      {U"Data:x:y", "/Volumes/Data/x/y"},
      {U"Data", "Data"},  // no ":": a relative POSIX name
      {U"Scratch:x", "/tmp/scratch/x"},
      {U":folder:f", "folder/f"},  // no volume: relative
      {U"Macintosh HD:a/b:c", "/a:b/c"},
      {U"Da/ta:x", "/Volumes/Da:ta/x"},
      {U"Data:x:", "/Volumes/Data/x/"},
      {U"Data:x::y", "/Volumes/Data/x/y"},
      {U"Disque \u00E9:\u00FC", "/Volumes/Disque \xC3\xA9/\xC3\xBC"},
  };
  for (const PathCase& c : table) {
    EXPECT_EQ(host.posixPathOf(c.hostForm), c.posix) << c.posix;
  }
  host.settings().startupVolume = U"Data";
  EXPECT_EQ(host.posixPathOf(U"Data:x"), "/x");
  EXPECT_EQ(host.posixPathOf(U"Macintosh HD:x"), "/Volumes/Macintosh HD/x");
}

}  // namespace
