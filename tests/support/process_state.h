// The process around a call under test: what it writes to a standard stream, how many file
// descriptors are open, and a temporary limit on the size of files it writes.
#ifndef TESTSUPPORT_PROCESS_STATE_H
#define TESTSUPPORT_PROCESS_STATE_H

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

// Runs `body` with the file descriptor of `stream` (stdout or stderr) redirected to a temporary
// file and answers everything written to it, by the stream or straight to the descriptor. The
// stream is flushed before and after `body`, and the descriptor is restored on every way out.
// Throws std::runtime_error when the redirection cannot be set up.
std::string captureStream(FILE* stream, const std::function<void()>& body);

// The number of file descriptors the process has open (the entries of /proc/self/fd, less the
// one used to list them).
int openFileDescriptorCount();

// Limits the size of every file the process writes to `bytes` for the object's life: a write
// beyond it fails with EFBIG instead of raising SIGXFSZ, which is ignored meanwhile. Restores the
// limit and the signal's disposition afterwards. Throws std::runtime_error when the limit
// cannot be set.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit previousLimit_;
  struct sigaction previousAction_;
};

// Makes the calling thread obey the permission bits of files and folders for the object's life,
// even when it runs as root: the capability that overrides them (CAP_DAC_OVERRIDE) is taken out
// of the thread's effective set and put back afterwards. A thread without it is left as it is.
// Throws std::runtime_error when the thread's capabilities cannot be read or changed.
class ScopedPermissionsObeyed {
 public:
  ScopedPermissionsObeyed();
  ~ScopedPermissionsObeyed();
  ScopedPermissionsObeyed(const ScopedPermissionsObeyed&) = delete;
  ScopedPermissionsObeyed& operator=(const ScopedPermissionsObeyed&) = delete;

 private:
  uint32_t previousEffective_ = 0;  // the low word of the effective set, where the capability is
  bool changed_ = false;
};

}  // namespace testsupport

#endif
