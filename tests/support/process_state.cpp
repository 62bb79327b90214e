/*
 * Changes process or thread state for a limited time and puts it back, and counts open
 * descriptors. Output capture, the file size limit and the dropped capability each save the old
 * state in a constructor and restore it in the destructor, so it also comes back when an exception
 * unwinds the scope. Failures during setup are thrown with the errno text, while failures during
 * restoring are ignored.
 */
#include "process_state.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// Must be called before anything else can overwrite errno.
std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + strerror(errno));
}

// Points a descriptor at a temporary file and puts the original back when it goes.
class Redirection {
 public:
  Redirection(FILE* stream) : stream_(stream), fd_(fileno(stream)), sink_(tmpfile()) {
    if (sink_ == nullptr) throw systemError("tmpfile");
    // Text still buffered belongs to the original target and has to leave before the descriptor is
    // switched.
    fflush(stream_);
    saved_ = dup(fd_);
    if (saved_ < 0 || dup2(fileno(sink_), fd_) < 0) {
      // The error is built first because close and fclose can change errno. The cleanup is done by
      // hand since a destructor does not run when its constructor throws.
      const std::runtime_error error = systemError("redirecting a standard stream");
      if (saved_ >= 0) close(saved_);
      fclose(sink_);
      throw error;
    }
  }
  ~Redirection() {
    // Flushed while the descriptor still points at the temporary file, so no captured text leaks
    // into the original target.
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    fclose(sink_);
  }
  Redirection(const Redirection&) = delete;
  Redirection& operator=(const Redirection&) = delete;

  std::string captured() {
    fflush(stream_);
    std::string text;
    char buffer[4096];
    // The redirected descriptor shares its file offset with sink_, so rewinding and reading also
    // move the position for later writes. Call this once the output is finished.
    rewind(sink_);
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, sink_)) > 0) text.append(buffer, count);
    return text;
  }

 private:
  FILE* stream_;
  int fd_;
  FILE* sink_;
  int saved_ = -1;
};

}  // namespace

// Works on the descriptor, so it also catches output that bypasses the stream's buffer.
std::string captureStream(FILE* stream, const std::function<void()>& body) {
  Redirection redirection(stream);
  body();
  return redirection.captured();
}

int openFileDescriptorCount() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) throw systemError("opendir /proc/self/fd");
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    // Skips the "." and ".." entries.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count - 1;  // the listing's own descriptor
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes) {
  if (getrlimit(RLIMIT_FSIZE, &previousLimit_) != 0) throw systemError("getrlimit");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // By default SIGXFSZ ends the process; ignored, it lets the oversized write fail with EFBIG
  // instead. It is ignored before the limit drops, and the destructor undoes the two in reverse
  // order.
  if (sigaction(SIGXFSZ, &ignore, &previousAction_) != 0) throw systemError("sigaction");
  rlimit limit = previousLimit_;
  // Only the soft limit changes. The hard limit stays, so the old value can be restored without
  // privileges.
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    const std::runtime_error error = systemError("setrlimit");
    sigaction(SIGXFSZ, &previousAction_, nullptr);
    throw error;
  }
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &previousLimit_);
  sigaction(SIGXFSZ, &previousAction_, nullptr);
}

namespace {

// The calling thread's capability sets, through the system calls themselves: version 3 takes two
// words per set.
struct ThreadCapabilities {
  // The 0 is the thread id field and stands for the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
};

bool readCapabilities(ThreadCapabilities& caps) {
  return syscall(SYS_capget, &caps.header, caps.data) == 0;
}

bool writeCapabilities(ThreadCapabilities& caps) {
  return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

// The capability's number is below 32, so its bit lies in the first data word.
constexpr uint32_t kOverrideBit = 1u << CAP_DAC_OVERRIDE;

}  // namespace

// Capabilities belong to a thread, so the object must be destroyed on the thread that created it.
ScopedPermissionsObeyed::ScopedPermissionsObeyed() {
  ThreadCapabilities caps;
  if (!readCapabilities(caps)) throw systemError("capget");
  previousEffective_ = caps.data[0].effective;
  // Without the capability there is nothing to drop; changed_ stays false and the destructor does
  // nothing.
  if ((previousEffective_ & kOverrideBit) == 0) return;
  caps.data[0].effective &= ~kOverrideBit;
  if (!writeCapabilities(caps)) throw systemError("capset");
  changed_ = true;
}

ScopedPermissionsObeyed::~ScopedPermissionsObeyed() {
  if (!changed_) return;
  // The capability stayed in the permitted set, so making it effective again cannot be refused.
  ThreadCapabilities caps;
  if (!readCapabilities(caps)) return;
  caps.data[0].effective = previousEffective_;
  writeCapabilities(caps);
}

}  // namespace testsupport
