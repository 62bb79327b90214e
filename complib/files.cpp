// Files and path conversion, carried out by the host's file services. A file answer of 0 is
// success; without a host every operation fails.
#include <limits>
#include <vector>

#include "complib.h"
#include "host_link.h"

using complib::askHost;
using complib::tellHost;

namespace {

constexpr int16_t kNoHost = -1;

}  // namespace

int32_t ECOconvertHFSToPosix(const strxxx& path, strxxx& answer) {
  // Room for one character more than `answer` holds tells a POSIX form that does not fit.
  const int32_t room = answer.capacity() + 1;
  std::vector<qchar> converted(static_cast<size_t>(room));
  int32_t length = 0;
  const int32_t code = askHost(&HostServices::pathToPosix, kNoHost, path.cString(),
                               path.length(), converted.data(), room, &length);
  answer.setChars(converted.data(), length);
  // A length outside the answer is no whole answer either: below zero it names nothing.
  return length < 0 || length > answer.capacity() ? kConversionCut : code;
}

qfile* FILEcreateInst() { return askHost(&HostServices::fileCreate, nullptr); }

void FILEdestroyInst(qfile* file) { tellHost(&HostServices::fileDestroy, file); }

int16_t FILEopen(qfile* file, const strxxx& path, int16_t flag1, int16_t flag2) {
  return askHost(&HostServices::fileOpen, kNoHost, file, path.cString(), path.length(),
                 int32_t{flag1}, int32_t{flag2});
}

void FILEclose(qfile* file) { tellHost(&HostServices::fileClose, file); }

#if COMPLIB_GEN10

int64_t FILEgetLength(qfile* file, bool flag) {
  return askHost(&HostServices::fileLength, -1, file, int32_t{flag});
}

int16_t FILEread(qfile* file, void* buffer, int64_t offset, int32_t count) {
  return askHost(&HostServices::fileRead, kNoHost, file, static_cast<uint8_t*>(buffer), offset,
                 int64_t{count});
}

#else

// The earlier generation knows 32-bit lengths only: the host's length is narrowed to its low
// 32 bits.
int32_t FILEgetLength(qfile* file) {
  // The host's 64-bit answer is checked whole before it is narrowed.
  const int64_t length = askHost(&HostServices::fileLength, -1, file, 0);
  const bool fits = length >= 0 && length <= std::numeric_limits<int32_t>::max();
  return fits ? static_cast<int32_t>(length) : -1;
}

int16_t FILEread(qfile* file, void* buffer, int32_t offset, int32_t count) {
  return askHost(&HostServices::fileRead, kNoHost, file, static_cast<uint8_t*>(buffer),
                 int64_t{offset}, int64_t{count});
}

#endif

int16_t FILEdelete(const strxxx& path) {
  return askHost(&HostServices::fileDelete, kNoHost, path.cString(), path.length());
}
