// The host's path conversion and file services, on real POSIX files named by the path rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host_impl.h"
#include "services.h"

namespace host {

namespace {

constexpr int16_t kFailed = 1;
// What the overlong conversion fault answers: this many characters of three UTF-8 bytes each.
constexpr qchar kFirstThreeByteCharacter = 0x800;
constexpr int32_t kOverlongLength = 255;

// The handle is looked up, not dereferenced, so null or a handle already destroyed yields null
// here.
HostFile* fileOf(qfile* file) {
  auto& files = currentHost().impl().files;
  const auto found = files.find(file);
  return found == files.end() ? nullptr : found->second.get();
}

}  // namespace

bool HostFile::open(const std::string& posixPath) {
  // Opening again first releases the earlier descriptor, which would otherwise leak.
  close();
  descriptor_ = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC);
  return descriptor_ >= 0;
}

void HostFile::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  // The reset makes a second close do nothing and keeps a reused descriptor number from being
  // closed by mistake.
  descriptor_ = -1;
}

namespace services {

int32_t pathToPosix(const qchar* path, int32_t length, qchar* answer, int32_t capacity,
                    int32_t* answerLength) {
  Host& h = currentHost();
  const std::u32string input = fromChars(path, length);
  h.log("pathToPosix", {toUtf8(input)});
  std::u32string converted;
  int32_t code = HOST_OK;
  if (h.faults().conversionEmpty) {
    code = kFailed;
  } else if (h.faults().conversionOverlong) {
    // Gives the characters 0x800 to 0x8FE, 765 bytes in UTF-8. conversionEmpty is tested earlier
    // and wins when both faults are on.
    for (int32_t i = 0; i < kOverlongLength; ++i) converted += kFirstThreeByteCharacter + i;
  } else {
    converted = fromUtf8(h.posixPathOf(input));
  }
  // A negative capacity counts as 0, and a longer conversion is cut without a failure code. The
  // conversionLength fault alters only the reported length, never how much is copied.
  const size_t n = std::min<size_t>(converted.size(), static_cast<size_t>(std::max(capacity, 0)));
  if (answer) std::copy(converted.begin(), converted.begin() + n, answer);
  if (answerLength) {
    const int64_t length = answer ? static_cast<int64_t>(n) : 0;
    *answerLength = static_cast<int32_t>(answeredCount(h.faults().conversionLength, length,
                                                       static_cast<int64_t>(capacity)));
  }
  return code;
}

qfile* fileCreate() {
  Host& h = currentHost();
  h.log("fileCreate", {});
  auto file = std::make_unique<HostFile>();
  auto* handle = reinterpret_cast<qfile*>(file.get());
  // The handle is the object's address, taken before the move; moving the unique_ptr leaves the
  // object where it is, so the key stays right.
  h.impl().files.emplace(handle, std::move(file));
  return handle;
}

int16_t fileOpen(qfile* file, const qchar* path, int32_t length, int32_t flag1, int32_t flag2) {
  Host& h = currentHost();
  const std::u32string hostPath = fromChars(path, length);
  h.log("fileOpen", {toUtf8(hostPath), decimal(flag1), decimal(flag2)});
  HostFile* f = fileOf(file);
  if (!f || h.faults().openFails) return kFailed;
  // The file is opened before openAnswersFailure is looked at, so under that fault the caller gets
  // a failure while the descriptor stays open until fileClose.
  const bool opened = f->open(h.posixPathOf(hostPath));
  return opened && !h.faults().openAnswersFailure ? HOST_OK : kFailed;
}

int64_t fileLength(qfile* file, int32_t flag) {
  currentHost().log("fileLength", {decimal(flag)});
  const HostFile* f = fileOf(file);
  struct stat status {};
  // A file that is not open has descriptor -1, on which fstat fails, so it answers -1 as an
  // unknown handle does.
  if (!f || fstat(f->descriptor(), &status) != 0) return -1;
  const auto length = static_cast<int64_t>(status.st_size);
  return answeredCount(currentHost().faults().fileLength, length, length);
}

int16_t fileRead(qfile* file, uint8_t* buffer, int64_t offset, int64_t count) {
  Host& h = currentHost();
  h.log("fileRead", {decimal(offset), decimal(count)});
  const HostFile* f = fileOf(file);
  if (!f || h.faults().readFails || !buffer || offset < 0 || count < 0) return kFailed;
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = pread(f->descriptor(), buffer + done, static_cast<size_t>(count - done),
                              static_cast<off_t>(offset + done));
    // Reaching the end of the file early is a failure: asking for 10 bytes of a 6-byte file fails,
    // although the first 6 are already in the buffer. Shorter reads that still bring bytes just
    // continue the loop.
    if (got <= 0) return kFailed;
    done += got;
  }
  return HOST_OK;
}

void fileClose(qfile* file) {
  currentHost().log("fileClose", {});
  // The entry stays in the table, so the handle can be opened again and liveFiles still counts it
  // until fileDestroy.
  if (HostFile* f = fileOf(file)) f->close();
}

void fileDestroy(qfile* file) {
  Host& h = currentHost();
  h.log("fileDestroy", {});
  h.impl().files.erase(file);
}

int16_t fileDelete(const qchar* path, int32_t length) {
  Host& h = currentHost();
  const std::u32string hostPath = fromChars(path, length);
  h.log("fileDelete", {toUtf8(hostPath)});
  if (h.faults().deleteFails) return kFailed;
  return unlink(h.posixPathOf(hostPath).c_str()) == 0 ? HOST_OK : kFailed;
}

}  // namespace services

}  // namespace host
