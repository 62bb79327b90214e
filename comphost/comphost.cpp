// comphost: a command-line host that loads a bundle and calls its static methods as the host
// application would.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
    "                       then writes the value's bytes to OUT (\"-\" is standard output)\n"
    "  info                 prints the library name and the method table\n"
    "\n"
    "  VERSION  smallest symbol version, 0 to 40 (0: the smallest that holds the text); default 2\n"
    "  LEVEL    error correction level, 0 L, 1 M, 2 Q, 3 H; default 0\n"
    "  MODULE   pixels per module, 1 to 20; default 3\n"
    "  DPI      resolution recorded in the image, 50 to 600; default 72\n"
    "\n"
    "  --bundle DIR    the bundle to load; default qrcomp10.bundle next to this program\n"
    "  --library PATH  what the host answers as its current-library path (method 1 puts its\n"
    "                  temporary file in that folder); default a file in a private temporary\n"
    "                  folder\n";

struct Options {
  std::string bundle;
  std::optional<std::string> library;
  std::string command;
  std::vector<std::string> arguments;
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

// Parses the command line; prints a message and answers nothing on bad usage.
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
  return options;
}

std::optional<int32_t> parseNumber(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::string utf8Of(const std::u32string& text) {
  std::vector<qchar> chars(text.begin(), text.end());
  return utf8Encode(chars.data(), chars.size());
}

// Removes what nftw visits, the contents of a folder before the folder.
int removeEntry(const char* path, const struct stat*, int, FTW*) {
  std::remove(path);
  return 0;
}

// A private temporary folder that is removed with everything in it at the end; its path is
// empty when it cannot be made.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char name[] = "/tmp/comphost.XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TemporaryFolder() {
    constexpr int kOpenFolders = 16;
    if (!path_.empty()) nftw(path_.c_str(), removeEntry, kOpenFolders, FTW_DEPTH | FTW_PHYS);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The modification time of a file, or nothing when there is none.
std::optional<timespec> modificationTime(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtim;
}

bool samePoint(const std::optional<timespec>& a, const std::optional<timespec>& b) {
  if (!a || !b) return !a && !b;
  return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, got);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return bytes;
}

// A whole PNG: the signature first and the image end chunk last, so that a file that a failing
// writer left behind does not pass.
bool isWholePng(const std::string& bytes) {
  static const std::string kSignature("\x89PNG\r\n\x1A\n", 8);
  static const std::string kEndChunk("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return bytes.size() >= kSignature.size() + kEndChunk.size() &&
         bytes.compare(0, kSignature.size(), kSignature) == 0 &&
         bytes.compare(bytes.size() - kEndChunk.size(), kEndChunk.size(), kEndChunk) == 0;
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

int writeToStandardOutput(const std::string& bytes) {
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  return std::fflush(stdout) == 0 && written ? 0 : kExitFailure;
}

// Calls a static method with TEXT, a second parameter and the numbers; answers false with a
// message when a number does not parse.
bool addMethodParameters(host::Call& call, const Options& options, host::Value second) {
  call.param(host::textUtf8(options.arguments[0]));
  call.param(std::move(second));
  for (size_t i = 2; i < options.arguments.size(); ++i) {
    const auto number = parseNumber(options.arguments[i]);
    if (!number) {
      printError("comphost: not a number: " + options.arguments[i] + "\n");
      return false;
    }
    call.param(host::integer(*number));
  }
  return true;
}

// `scratch` is a private folder: what the method writes to standard output ("-") goes to a file
// there first.
int runFile(host::Host& host, const host::LoadedBundle& bundle, const Options& options,
            const std::string& scratch) {
  const std::string& path = options.arguments[1];
  host::Call call(host, kFileMethodId);
  if (!addMethodParameters(call, options, host::textUtf8(path))) return kExitUsage;

  const bool toStandardOutput = path == "-";
  const std::string written =
      toStandardOutput ? scratch + "/stdout.png" : host.posixPathOf(host::textUtf8(path).text);
  const auto before = modificationTime(written);
  {
    std::optional<StandardOutputCapture> capture;
    if (toStandardOutput) capture.emplace(written);
    bundle.send(kStaticMethodMessage, call.info());
  }
  bundle.send(kMemoryDeletionMessage, call.info());

  // The method also reports success when it wrote nothing, so look at the file itself.
  const std::optional<std::string> bytes = readWholeFile(written);
  if (samePoint(before, modificationTime(written)) || !bytes || !isWholePng(*bytes)) {
    printError("comphost: no PNG was written to " +
               (toStandardOutput ? std::string("standard output") : path) +
               " (empty text, text too long for the level, or the path could not be written)\n");
    return kExitFailure;
  }
  return toStandardOutput ? writeToStandardOutput(*bytes) : 0;
}

int runField(host::Host& host, const host::LoadedBundle& bundle, const Options& options) {
  host::Call call(host, kFieldMethodId);
  if (!addMethodParameters(call, options, host::empty())) return kExitUsage;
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

  const std::string& out = options.arguments[1];
  const std::string bytes(target.bytes.begin(), target.bytes.end());
  if (out == "-") return writeToStandardOutput(bytes);
  FILE* file = std::fopen(out.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) {
    printError("comphost: cannot write " + out + ": " + std::strerror(errno) + "\n");
    return kExitFailure;
  }
  return 0;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s\n%s", kUsage, kHelp);
    return 0;
  }
  const auto options = parseOptions(argc, argv);
  if (!options) return kExitUsage;

  host::Host host;
  // A private folder for method 1's current library and for a PNG on its way to standard output;
  // a run that needs neither makes none.
  const bool toStandardOutput = options->command == "file" && options->arguments[1] == "-";
  std::optional<TemporaryFolder> folder;
  if (options->command == "field" || toStandardOutput) {
    if (folder.emplace().path().empty()) {
      printError(std::string("comphost: cannot make a temporary folder: ") +
                 std::strerror(errno) + "\n");
      return kExitFailure;
    }
  }
  if (options->library) {
    host.settings().libraryPath = host::textUtf8(*options->library).text;
  } else if (folder) {
    host.settings().libraryPath = host::textUtf8(folder->path() + "/library.lbs").text;
  }

  try {
    // The bundle serves this one run: it stays mapped until the process ends.
    const host::LoadedBundle bundle(options->bundle, host::LoadedBundle::Initialiser::Ext,
                                    host::LoadedBundle::AtDestruction::KeepMapped);
    host::Call session(host, 0);  // the record that comes with connect and disconnect
    bundle.send(kConnectMessage, session.info());
    int status = 0;
    if (options->command == "file") {
      status = runFile(host, bundle, *options, folder ? folder->path() : std::string());
    } else if (options->command == "field") {
      status = runField(host, bundle, *options);
    } else {
      status = runInfo(host, bundle);
    }
    bundle.send(kDisconnectMessage, session.info());
    return status;
  } catch (const std::exception& error) {
    printError(std::string("comphost: ") + error.what() + "\n");
    return kExitFailure;
  }
}
