// The system string: a reference count and a copy of the characters, followed by a zero.
#include "sysstring.h"

#include <atomic>
#include <vector>

struct SysString {
  mutable std::atomic<int64_t> references{1};
  std::vector<qchar> characters;  // length + 1 entries, the last one zero
};

namespace {
std::atomic<int64_t> liveStrings{0};
}

SysStringRef sysStringCreate(const qchar* characters, int64_t length) {
  if (length < 0 || (length > 0 && characters == nullptr)) length = 0;
  auto* string = new SysString;
  string->characters.assign(characters, characters + length);
  string->characters.push_back(0);
  ++liveStrings;
  return string;
}

SysStringRef sysStringRetain(SysStringRef string) {
  if (string) ++string->references;
  return string;
}

void sysStringRelease(SysStringRef string) {
  if (string && --string->references == 0) {
    delete string;
    --liveStrings;
  }
}

int64_t sysStringLength(SysStringRef string) {
  return string ? static_cast<int64_t>(string->characters.size()) - 1 : 0;
}

const qchar* sysStringCharacters(SysStringRef string) {
  return string ? string->characters.data() : nullptr;
}

int64_t sysStringLiveCount(void) { return liveStrings; }
