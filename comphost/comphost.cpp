// comphost: a command-line host that loads a bundle and calls its static methods as the host
// application would.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"
#include "utf8.h"

namespace {

constexpr int32_t kFileMethodId = 0;
constexpr int32_t kFieldMethodId = 1;
constexpr int32_t kPictureFieldType = 28;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A run that a signal ends exits with this plus the signal's number, as a shell reports it.
constexpr int kExitSignalBase = 128;

// Method 1's temporary file, which it puts in the folder of the current-library path.
constexpr char kTemporaryImageName[] = "tempQRimage.png";
// In the private folder: the current-library file that method 1 is told of (never made), and
// the file that takes a PNG on its way to standard output or to a target that is not a regular
// file.
constexpr char kLibraryFileName[] = "library.lbs";
constexpr char kPrivateImageName[] = "image.png";
constexpr char kStandardOutputName[] = "standard output";

const char kUsage[] =
    "usage: comphost [--bundle DIR] [--library PATH] file TEXT PATH [VERSION [LEVEL [MODULE [DPI]]]]\n"
    "       comphost [--bundle DIR] [--library PATH] field TEXT OUT [VERSION [LEVEL [MODULE [DPI]]]]\n"
    "       comphost [--bundle DIR] info\n"
    "       comphost --help\n";

const char kHelp[] =
    "Loads a QR code component bundle and calls it as the host application would.\n"
    "\n"
    "  file TEXT PATH ...   static method 0: writes the QR Code PNG of TEXT to PATH\n"
    "                       (a POSIX or colon-separated path; \"-\" is standard output)\n"
    "  field TEXT OUT ...   static method 1: has the component store the PNG in a value,\n"
    "                       then writes the value's bytes to OUT (a POSIX path; \"-\" is\n"
    "                       standard output)\n"
    "  info                 prints the library name and the method table\n"
    "\n"
    "  VERSION  smallest symbol version, 0 to 40 (0: the smallest that holds the text); default 2\n"
    "  LEVEL    error correction level, 0 L, 1 M, 2 Q, 3 H; default 0\n"
    "  MODULE   pixels per module, 1 to 20; default 3\n"
    "  DPI      resolution recorded in the image, 50 to 600; default 72\n"
    "\n"
    "  --bundle DIR    the bundle to load; default qrcomp10.bundle next to this program\n"
    "  --library PATH  what the host answers as its current-library path (method 1 puts its\n"
    "                  temporary file in that folder); default a file in a private folder\n"
    "                  under $TMPDIR (or /tmp)\n"
    "\n"
    "TEXT and the paths must be valid UTF-8. Exit status: 0 done, 1 failed, 2 bad usage,\n"
    "128 + the signal's number when SIGINT, SIGTERM or SIGHUP ends the run.\n";

struct Options {
  std::string bundle;
  std::optional<std::string> library;
  std::string command;
  std::vector<std::string> arguments;  // TEXT, the path, then the numbers as given
  std::vector<int32_t> numbers;
};

// The program's output goes through the C streams: a run is short, and setting up the C++ stream
// library would take a good part of it.
void printError(const std::string& message) { std::fputs(message.c_str(), stderr); }

std::string programFolder() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof self) return ".";
  const std::string path(self, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Well-formed UTF-8 of Unicode characters: the strict decoder replaced no byte (what it read
// writes back as the same bytes), and no character is a surrogate or above U+10FFFF.
bool isValidUtf8(const std::string& text) {
  constexpr qchar kLastCharacter = 0x10FFFF;
  constexpr qchar kFirstSurrogate = 0xD800;
  constexpr qchar kLastSurrogate = 0xDFFF;
  const std::vector<qchar> chars = utf8Decode(text.data(), text.size());
  for (const qchar c : chars) {
    if (c > kLastCharacter || (c >= kFirstSurrogate && c <= kLastSurrogate)) return false;
  }
  return utf8Encode(chars.data(), chars.size()) == text;
}

// A number is an optional sign and decimal digits, with no blank on either side, within 32 bits;
// prints a message and answers nothing otherwise.
std::optional<int32_t> parseNumber(const std::string& text) {
  const size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) {
    printError("comphost: not a number: " + text + "\n");
    return std::nullopt;
  }
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    printError("comphost: out of range: " + text +
               " (numbers go from -2147483648 to 2147483647)\n");
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// Checks what goes to the component or names a file: text and paths in well-formed UTF-8, the
// numbers; prints a message and answers false on the first that is wrong.
bool checkArguments(Options& options) {
  const bool method = options.command == "file" || options.command == "field";
  if (options.library && !isValidUtf8(*options.library)) {
    printError("comphost: --library is not valid UTF-8\n");
    return false;
  }
  if (!method) return true;
  const char* const names[] = {"TEXT", options.command == "file" ? "PATH" : "OUT"};
  for (size_t i = 0; i < 2; ++i) {
    if (!isValidUtf8(options.arguments[i])) {
      printError(std::string("comphost: ") + names[i] + " is not valid UTF-8\n");
      return false;
    }
  }
  for (size_t i = 2; i < options.arguments.size(); ++i) {
    const auto number = parseNumber(options.arguments[i]);
    if (!number) return false;
    options.numbers.push_back(*number);
  }
  return true;
}

// Parses and checks the command line; prints a message and answers nothing on bad usage.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  options.bundle = programFolder() + "/qrcomp10.bundle";
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string flag = argv[i];
    if ((flag == "--bundle" || flag == "--library") && i + 1 < argc) {
      (flag == "--bundle" ? options.bundle : options.library.emplace()) = argv[++i];
    } else {
      printError("comphost: unknown or incomplete option " + flag + "\n" + kUsage);
      return std::nullopt;
    }
  }
  if (i == argc) {
    printError(std::string("comphost: no command given\n") + kUsage);
    return std::nullopt;
  }
  options.command = argv[i++];
  options.arguments.assign(argv + i, argv + argc);

  const size_t count = options.arguments.size();
  const bool method = options.command == "file" || options.command == "field";
  if (method && (count < 2 || count > 6)) {
    printError("comphost: " + options.command + " takes TEXT, a path and up to four numbers\n" +
               kUsage);
    return std::nullopt;
  }
  if (options.command == "info" && count != 0) {
    printError(std::string("comphost: info takes no arguments\n") + kUsage);
    return std::nullopt;
  }
  if (!method && options.command != "info") {
    printError("comphost: unknown command " + options.command + "\n" + kUsage);
    return std::nullopt;
  }
  if (!checkArguments(options)) return std::nullopt;
  return options;
}

std::string utf8Of(const std::u32string& text) {
  std::vector<qchar> chars(text.begin(), text.end());
  return utf8Encode(chars.data(), chars.size());
}

// The signals that end a run; a run removes its files first.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The ending signals are blocked while the object lives.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : kEndingSignals) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, &previous_);
  }
  ~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a run must undo, in fixed buffers so that a signal handler can do it: the private folder
// with the files that go into it, method 1's temporary file beside --library when it was not
// there before the run, and the modification time of a target that the run moved for the call.
class Leftovers {
 public:
  // Makes the private folder under $TMPDIR (or /tmp); false, with errno set, when it cannot. The
  // ending signals stay blocked meanwhile, so that a handler finds the folder either not made or
  // noted.
  bool makeFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string name =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/comphost.XXXXXX";
    if (name.size() + 1 + sizeof kTemporaryImageName > sizeof folder_) {
      errno = ENAMETOOLONG;
      return false;
    }
    const EndingSignalsBlocked blocked;
    if (mkdtemp(name.data()) == nullptr) return false;
    copy(name + "/" + kTemporaryImageName, folderFiles_[0]);
    copy(name + "/" + kPrivateImageName, folderFiles_[1]);
    copy(name, folder_);
    return true;
  }
  std::string folder() const { return folder_; }

  // Notes the path of method 1's temporary file beside --library and whether a file is there.
  void noteBesideLibrary(const std::string& path) {
    if (path.size() >= sizeof besideLibrary_) return;
    struct stat info {};
    const bool existed = lstat(path.c_str(), &info) == 0;
    const EndingSignalsBlocked blocked;
    copy(path, besideLibrary_);
    existedBefore_ = existed;
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }

  // Puts the modification time of the file at `path`, now `original`, one day back, so that any
  // write during the call moves it whatever the resolution of the file system's timestamps;
  // answers the moved time as the file system keeps it, or nothing when the time cannot be set
  // (a file of another owner).
  std::optional<timespec> moveTimeBack(const std::string& path, const timespec& original) {
    constexpr time_t kDay = 24 * 60 * 60;
    if (path.size() >= sizeof timeMoved_) return std::nullopt;
    const timespec times[2] = {{0, UTIME_OMIT}, {original.tv_sec - kDay, original.tv_nsec}};
    const EndingSignalsBlocked blocked;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return std::nullopt;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      // The time as kept cannot be read: give the original back at once rather than leave it.
      const timespec originalTimes[2] = {{0, UTIME_OMIT}, original};
      utimensat(AT_FDCWD, path.c_str(), originalTimes, 0);
      return std::nullopt;
    }
    copy(path, timeMoved_);
    originalTime_ = original;
    movedTime_ = info.st_mtim;
    return movedTime_;
  }

  // Removes what the run made, and gives a file whose time it moved and that nothing wrote its
  // time back. Only async-signal-safe calls.
  void remove() const {
    struct stat info {};
    if (besideLibrary_[0] != 0 && lstat(besideLibrary_, &info) == 0 &&
        (!existedBefore_ || info.st_dev != device_ || info.st_ino != inode_)) {
      unlink(besideLibrary_);
    }
    if (timeMoved_[0] != 0 && stat(timeMoved_, &info) == 0 &&
        sameTime(info.st_mtim, movedTime_)) {
      const timespec times[2] = {{0, UTIME_OMIT}, originalTime_};
      utimensat(AT_FDCWD, timeMoved_, times, 0);
    }
    if (folder_[0] == 0) return;
    for (const char* file : folderFiles_) unlink(file);
    rmdir(folder_);
  }

 private:
  // `text` is known to fit.
  static void copy(const std::string& text, char (&buffer)[PATH_MAX]) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  }

  char folder_[PATH_MAX] = {};
  char folderFiles_[2][PATH_MAX] = {};
  char besideLibrary_[PATH_MAX] = {};
  bool existedBefore_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  char timeMoved_[PATH_MAX] = {};
  timespec originalTime_{};
  timespec movedTime_{};
};

// The one run's leftovers, reachable from the signal handler.
Leftovers leftovers;

void endBySignal(int signal) {
  leftovers.remove();
  _exit(kExitSignalBase + signal);
}

// An ending signal removes the run's files first. A broken pipe and a file-size limit make the
// write fail instead, so that the writer reports it.
void handleSignals() {
  struct sigaction ending {};
  ending.sa_handler = endBySignal;
  sigemptyset(&ending.sa_mask);
  for (const int s : kEndingSignals) sigaddset(&ending.sa_mask, s);
  for (const int s : kEndingSignals) sigaction(s, &ending, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// Whether any write from now on must give a file whose modification time is `time` another one.
// The kernel stamps a write with the clock's last tick (or later), cut to the file system's
// resolution. A time with a fraction of a second comes from a file system that keeps fractions,
// at a resolution no coarser than the largest power of ten that divides the fraction: a write
// changes it once the last tick is at least that far past it. A time in whole seconds may come
// from a file system that keeps nothing finer, where a write within the same second (or two, on
// FAT) leaves it as it was.
bool writeChangesTime(const timespec& time) {
  if (time.tv_nsec == 0) return false;
  long resolution = 1;
  while (time.tv_nsec % (resolution * 10) == 0) resolution *= 10;
  timespec tick{};
  clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  const long nanosecondsPerSecond = 1000000000;
  timespec changed{time.tv_sec, time.tv_nsec + resolution};
  if (changed.tv_nsec >= nanosecondsPerSecond) {
    changed.tv_sec += 1;
    changed.tv_nsec -= nanosecondsPerSecond;
  }
  return tick.tv_sec > changed.tv_sec ||
         (tick.tv_sec == changed.tv_sec && tick.tv_nsec >= changed.tv_nsec);
}

// Tells whether a file was written while the object lived, whatever the resolution of the file
// system's timestamps: a file where there was none, another file in its place, or the file
// itself written. An existing file's modification time tells when any write must change it;
// otherwise the time is moved back for the call (and given back when nothing wrote it), and where
// that cannot be done an inotify watch tells, which costs more: closing it waits for the kernel
// to release the watch.
class WriteWatch {
 public:
  explicit WriteWatch(const std::string& path) : path_(path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return;
    before_ = Identity{info.st_dev, info.st_ino};
    unwrittenTime_ = info.st_mtim;
    if (writeChangesTime(info.st_mtim)) return;
    if (const auto moved = leftovers.moveTimeBack(path, info.st_mtim)) {
      unwrittenTime_ = *moved;
      return;
    }
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || inotify_add_watch(inotify_, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
      const int error = errno;
      if (inotify_ >= 0) close(inotify_);
      throw std::runtime_error("cannot watch " + path + ": " + std::strerror(error));
    }
  }
  ~WriteWatch() {
    if (inotify_ >= 0) close(inotify_);
  }
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  bool written() const {
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0) return false;
    if (!before_ || info.st_dev != before_->device || info.st_ino != before_->inode) return true;
    if (inotify_ < 0) return !sameTime(info.st_mtim, unwrittenTime_);
    alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
    return read(inotify_, events, sizeof events) > 0;
  }

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
  };
  std::string path_;
  std::optional<Identity> before_;
  timespec unwrittenTime_{};  // the modification time as long as nothing writes the file
  int inotify_ = -1;
};

// The whole content of a regular file; nothing when it cannot be read or is no regular file.
std::optional<std::string> readRegularFile(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
    bytes.emplace();
    char chunk[8192];
    ssize_t got = 0;
    while ((got = read(file, chunk, sizeof chunk)) > 0) bytes->append(chunk, got);
    if (got < 0) bytes.reset();
  }
  close(file);
  return bytes;
}

uint32_t bigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A whole PNG: the signature, then chunks (length, type, data, a CRC of type and data that
// matches), IHDR first and IEND last, which ends the bytes; so that neither a file that a failing
// writer cut short nor any other bytes pass.
bool isWholePng(const std::string& bytes) {
  static const std::string kSignature("\x89PNG\r\n\x1A\n", 8);
  constexpr size_t kLengthSize = 4;
  constexpr size_t kTypeSize = 4;
  constexpr size_t kCrcSize = 4;
  constexpr size_t kFraming = kLengthSize + kTypeSize + kCrcSize;
  if (bytes.compare(0, kSignature.size(), kSignature) != 0) return false;
  bool first = true;
  for (size_t at = kSignature.size(); bytes.size() - at >= kFraming;) {
    const uint32_t length = bigEndian32(bytes, at);
    if (length > bytes.size() - at - kFraming) return false;
    const std::string type = bytes.substr(at + kLengthSize, kTypeSize);
    const char* typeAndData = bytes.data() + at + kLengthSize;
    const uint32_t crc = bigEndian32(bytes, at + kLengthSize + kTypeSize + length);
    if (crc32(0, reinterpret_cast<const Bytef*>(typeAndData), kTypeSize + length) != crc) {
      return false;
    }
    if (first != (type == "IHDR")) return false;
    first = false;
    at += kFraming + length;
    if (type == "IEND") return at == bytes.size();
  }
  return false;
}

// Points the standard output descriptor at a file while it lives, so that what a method writes to
// standard output can be checked before it is passed on. The stream is flushed on both sides.
class StandardOutputCapture {
 public:
  explicit StandardOutputCapture(const std::string& path) {
    std::fflush(stdout);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) {
      throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    saved_ = dup(STDOUT_FILENO);
    const bool redirected = saved_ >= 0 && dup2(file, STDOUT_FILENO) >= 0;
    const int error = errno;
    close(file);
    if (!redirected) {
      if (saved_ >= 0) close(saved_);
      throw std::runtime_error(std::string("cannot redirect standard output: ") +
                               std::strerror(error));
    }
  }
  ~StandardOutputCapture() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StandardOutputCapture(const StandardOutputCapture&) = delete;
  StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

 private:
  int saved_ = -1;
};

// Writes all of `bytes` to the descriptor; false with errno set when a write fails.
bool writeAll(int descriptor, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Hands the bytes to `target`, a POSIX path or "-" for standard output, checking every write and
// the close; prints a message that names the target as `shown` when that fails.
int deliver(const std::string& bytes, const std::string& target, const std::string& shown) {
  bool written = false;
  if (target == "-") {
    written = std::fflush(stdout) == 0 && writeAll(STDOUT_FILENO, bytes);
  } else {
    const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    written = file >= 0 && writeAll(file, bytes);
    if (file >= 0) {
      const int error = errno;
      const bool closed = close(file) == 0;
      if (!written) errno = error;  // the write's reason, not the close's
      written = written && closed;
    }
  }
  if (!written) {
    printError("comphost: cannot write " + shown + ": " + std::strerror(errno) + "\n");
    return kExitFailure;
  }
  return 0;
}

std::string shownName(const std::string& path) { return path == "-" ? kStandardOutputName : path; }

// Calls a static method with TEXT, a second parameter and the numbers.
void addMethodParameters(host::Call& call, const Options& options, host::Value second) {
  call.param(host::textUtf8(options.arguments[0]));
  call.param(std::move(second));
  for (const int32_t number : options.numbers) call.param(host::integer(number));
}

// Where `file` has the method write: the target itself when it is a regular file or not there;
// for standard output, and for a target that is something else (a device, a pipe, a FIFO, a
// folder), a file in the private folder whose bytes are then handed on, so that no target is
// ever read back.
struct FileTarget {
  std::string target;   // POSIX path, or "-"
  bool relayed = false;
};

FileTarget fileTargetOf(const host::Host& host, const std::string& path) {
  if (path == "-") return {path, true};
  FileTarget where{host.posixPathOf(host::textUtf8(path).text), false};
  struct stat info {};
  where.relayed = stat(where.target.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
  return where;
}

int runFile(host::Host& host, const host::LoadedBundle& bundle, const Options& options,
            const FileTarget& where) {
  const std::string& path = options.arguments[1];
  const bool toStandardOutput = path == "-";
  const std::string written =
      where.relayed ? leftovers.folder() + "/" + kPrivateImageName : where.target;
  host::Call call(host, kFileMethodId);
  addMethodParameters(call, options,
                      host::textUtf8(where.relayed && !toStandardOutput ? written : path));
  const WriteWatch watch(written);
  {
    std::optional<StandardOutputCapture> capture;
    if (toStandardOutput) capture.emplace(written);
    bundle.send(kStaticMethodMessage, call.info());
  }
  bundle.send(kMemoryDeletionMessage, call.info());

  // The method also reports success when it wrote nothing, so look at the file itself.
  const std::optional<std::string> bytes =
      watch.written() ? readRegularFile(written) : std::nullopt;
  if (!bytes || !isWholePng(*bytes)) {
    printError("comphost: no PNG was written to " + shownName(path) +
               " (empty text, text too long for the level, or the path could not be written)\n");
    return kExitFailure;
  }
  return where.relayed ? deliver(*bytes, where.target, shownName(path)) : 0;
}

int runField(host::Host& host, const host::LoadedBundle& bundle, const Options& options) {
  host::Call call(host, kFieldMethodId);
  addMethodParameters(call, options, host::empty());
  bundle.send(kStaticMethodMessage, call.info());

  const host::Value target = call.paramValue(2);
  const bool filled = call.record(2)->changed && target.kind == host::ValueKind::Binary &&
                      target.fieldType == kPictureFieldType;
  bundle.send(kMemoryDeletionMessage, call.info());
  if (!filled) {
    printError(
        "comphost: the value was not filled (empty text, text too long for the level,"
        " or no usable temporary folder)\n");
    return kExitFailure;
  }
  const std::string bytes(target.bytes.begin(), target.bytes.end());
  if (!isWholePng(bytes)) {
    printError("comphost: the value holds no whole PNG\n");
    return kExitFailure;
  }
  const std::string& out = options.arguments[1];
  return deliver(bytes, out, shownName(out));
}

int runInfo(host::Host& host, const host::LoadedBundle& bundle) {
  {
    host::Call call(host, 0);
    bundle.send(kLibraryInfoMessage, call.info());
    const auto records = call.addedRecords();
    const std::u32string name =
        records.empty() ? std::u32string() : host.valueOf(records.front()->value).text;
    std::printf("library: %s\n", utf8Of(name).c_str());
    bundle.send(kMemoryDeletionMessage, call.info());
  }
  host::Call call(host, 0);
  bundle.send(kMethodTableMessage, call.info());
  for (const tag_EXTParamInfo* record : call.addedRecords()) {
    for (const host::ListRow& row : host.valueOf(record->value).rows) {
      std::printf("method %d: %s (return type %d, parameters %d, flags %d, extended flags %d)\n",
                  row.id, utf8Of(row.name).c_str(), row.returnType, row.paramCount, row.flags,
                  row.extendedFlags);
    }
  }
  bundle.send(kMemoryDeletionMessage, call.info());
  return 0;
}

// The POSIX path of method 1's temporary file for a current-library path in host form: its folder
// part, up to and including the last "/", and the file's name; nothing without a "/".
std::optional<std::string> temporaryImageBeside(const host::Host& host,
                                                const std::string& library) {
  const size_t slash = library.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return host.posixPathOf(host::textUtf8(library.substr(0, slash + 1) + kTemporaryImageName).text);
}

// Removes the run's files on every way out of main.
struct LeftoversRemoval {
  LeftoversRemoval() = default;
  ~LeftoversRemoval() { leftovers.remove(); }
  LeftoversRemoval(const LeftoversRemoval&) = delete;
  LeftoversRemoval& operator=(const LeftoversRemoval&) = delete;
};

int run(const Options& options) {
  host::Host host;
  const bool field = options.command == "field";
  FileTarget where;
  if (options.command == "file") where = fileTargetOf(host, options.arguments[1]);

  // A private folder for method 1's current library, when none is given, and for a PNG on its
  // way to its target; a run that needs neither makes none.
  if ((field && !options.library) || where.relayed) {
    if (!leftovers.makeFolder()) {
      printError(std::string("comphost: cannot make a temporary folder: ") +
                 std::strerror(errno) + "\n");
      return kExitFailure;
    }
  }
  if (options.library) {
    host.settings().libraryPath = host::textUtf8(*options.library).text;
    const auto beside = temporaryImageBeside(host, *options.library);
    if (field && beside) leftovers.noteBesideLibrary(*beside);
  } else if (!leftovers.folder().empty()) {
    host.settings().libraryPath =
        host::textUtf8(leftovers.folder() + "/" + kLibraryFileName).text;
  }

  // The bundle serves this one run: it stays mapped until the process ends.
  const host::LoadedBundle bundle(options.bundle, host::LoadedBundle::Initialiser::Ext,
                                  host::LoadedBundle::AtDestruction::KeepMapped);
  host::Call session(host, 0);  // the record that comes with connect and disconnect
  bundle.send(kConnectMessage, session.info());
  int status = 0;
  if (options.command == "file") {
    status = runFile(host, bundle, options, where);
  } else if (field) {
    status = runField(host, bundle, options);
  } else {
    status = runInfo(host, bundle);
  }
  bundle.send(kDisconnectMessage, session.info());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s\n%s", kUsage, kHelp);
    return 0;
  }
  const auto options = parseOptions(argc, argv);
  if (!options) return kExitUsage;

  handleSignals();
  const LeftoversRemoval removal;
  try {
    return run(*options);
  } catch (const std::exception& error) {
    printError(std::string("comphost: ") + error.what() + "\n");
    return kExitFailure;
  }
}
