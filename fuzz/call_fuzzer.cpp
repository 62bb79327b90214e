// Fuzz target: one whole static method call through the stand-in host, the component, complib and
// the host linked into one program.
//
// Each input makes a host of its own (faults and the answer to "$clib().$pathname" from the
// input) and one call: any method id, up to 24 parameters of any value kind, some without a
// value. Paths and answers name only places inside this run's folder, or hold no "/": a POSIX
// path in the folder "call", a colon-separated path on the volume that maps to it, a path
// relative to the working folder "cwd" (the working folder during the call), "-". The host sends
// the static method call, then the memory deletion message. Then:
//   - both messages are answered 1, and every record the component added is gone;
//   - no bundle value, file object, list handle or system string is left alive (heap buffers:
//     LeakSanitizer, after every input);
//   - no parameter value changed, but for method 1's target value, which is either unchanged or
//     a complete PNG (field type 28, subtype 255) that libpng reads, with its changed mark;
//   - the run's folder holds no file but the one the call names (method 0's path, method 1's
//     temporary file when the host fails to delete it), which is a complete PNG, and no file
//     appeared at a shortened form of the folder's own path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "QR.h"
#include "fuzz_support.h"
#include "png_pixels.h"
#include "sysstring.h"

namespace fs = std::filesystem;

namespace {

using fuzzsupport::fail;
using fuzzsupport::TextRule;

constexpr int64_t kStaticMethodMessage = 0xC0000;
constexpr int64_t kMemoryDeletionMessage = 0xD0000;
constexpr int32_t kFileMethodId = 0;
constexpr int32_t kFieldMethodId = 1;
constexpr int kTargetParam = 2;
constexpr int32_t kPictureFieldType = 28;
constexpr int32_t kPictureSubtype = 255;
constexpr size_t kMaxAnswerChars = 500;
constexpr const char* kTemporaryFileName = "tempQRimage.png";
constexpr int kMaxParams = 24;
constexpr size_t kMaxNameChars = 60;
constexpr size_t kMaxRepeatedNameChars = 600;  // past every path limit of the methods
constexpr size_t kMaxNames = 4;

// The volume that maps to the call folder; one that maps to a folder that does not exist; the
// start-up volume holds a "/", so that no text without one names it.
const std::u32string kCallVolume = U"FuzzDisk";
const std::u32string kMissingVolume = U"Elsewhere";
const std::u32string kStartupVolume = U"Start/Up";

// This process's folders: ROOT/call is the folder that the generated paths name, ROOT/cwd the
// working folder.
struct RunFolders {
  std::string root;
  std::string callFolder;
  std::string workingFolder;
  // Shortened forms of the root's path that name nothing now (the root's parents and "/" do).
  std::vector<std::string> absentPrefixes;
};

// Made once; never freed, so that it outlives the exit handler that removes the folders.
const RunFolders& folders() {
  static const RunFolders* made = [] {
    char pattern[] = "/tmp/qrfuzz-call-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("cannot make the run's folder");
    auto* f = new RunFolders;
    f->root = pattern;
    f->callFolder = f->root + "/call";
    f->workingFolder = f->root + "/cwd";
    fs::create_directory(f->callFolder);
    fs::create_directory(f->workingFolder);
    for (size_t length = 1; length < f->root.size(); ++length) {
      const std::string prefix = f->root.substr(0, length);
      struct stat status {};
      if (lstat(prefix.c_str(), &status) != 0) f->absentPrefixes.push_back(prefix);
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folders().root, ignored);
    });
    return f;
  }();
  return *made;
}

// The run's working folder while the object lives (libFuzzer's own paths stay relative to the
// folder it was started in).
class InWorkingFolder {
 public:
  InWorkingFolder() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0 || chdir(folders().workingFolder.c_str()) != 0) {
      fail("cannot enter the working folder");
    }
  }
  ~InWorkingFolder() {
    if (fchdir(previous_) != 0) fail("cannot go back to the starting folder");
    close(previous_);
  }
  InWorkingFolder(const InWorkingFolder&) = delete;
  InWorkingFolder& operator=(const InWorkingFolder&) = delete;

 private:
  int previous_;
};

using fuzzsupport::decodedUtf8;

class CallRun {
 public:
  explicit CallRun(FuzzedDataProvider& in) : in_(in) {}

  void run() {
    host::Faults& faults = host_.faults();
    faults.evaluationFails = in_.ConsumeBool();
    faults.openFails = in_.ConsumeBool();
    faults.readFails = in_.ConsumeBool();
    faults.deleteFails = in_.ConsumeBool();
    faults.conversionEmpty = in_.ConsumeBool();
    faults.conversionOverlong = in_.ConsumeBool();
    faults.textLeavesCountUntouched = in_.ConsumeBool();
    host::Settings& settings = host_.settings();
    settings.startupVolume = kStartupVolume;
    settings.volumes[kCallVolume] = folders().callFolder;
    settings.volumes[kMissingVolume] = folders().callFolder + "/missing";
    settings.libraryPath = consumePath(false);

    const int32_t methodId = in_.ConsumeBool() ? in_.ConsumeIntegralInRange(-1, 2)
                                               : in_.ConsumeIntegral<int32_t>();
    host::Call call(host_, methodId);
    const int count = in_.ConsumeIntegralInRange(0, kMaxParams);
    for (int number = 1; number <= count; ++number) addParam(call, number);
    std::vector<host::Value> before;
    for (int number = 1; number <= count; ++number) before.push_back(valueOrEmpty(call, number));
    const int32_t id = count > 0 ? methodId : 0;  // a call without records reads as method 0
    const std::optional<std::string> allowed = allowedFile(call, id);
    fuzzsupport::setContext(describe(call, id, count));

    {
      const InWorkingFolder inside;
      if (QRWndProc(nullptr, kStaticMethodMessage, 0, 0, call.info()) != 1) {
        fail("the static method call was not answered 1");
      }
      checkAddedRecords(call);
      checkParameters(call, id, before);
      if (QRWndProc(nullptr, kMemoryDeletionMessage, 0, 0, call.info()) != 1) {
        fail("the memory deletion message was not answered 1");
      }
    }
    const EXTCompInfo* info = call.info();
    if (!call.addedRecords().empty()) fail("a record the component added is left in the call");
    for (const tag_EXTParamInfo* r = info->params; r; r = r->next) {
      if (r->addedByComponent) fail("an added record survived the memory deletion message");
    }
    if (host_.liveBundleValues() != 0) fail("a bundle value is left alive");
    if (host_.liveFiles() != 0) fail("a host file object is left alive");
    if (host_.liveLists() != 0) fail("a list handle is left alive");
    if (sysStringLiveCount() != 0) fail("a system string is left alive");
    checkFolders(allowed);
  }

 private:
  // A text for a name inside a path: no "/", no "..".
  std::u32string consumeName() {
    return fuzzsupport::consumeText(in_, kMaxNameChars, kMaxRepeatedNameChars,
                                    TextRule::NoSlash);
  }

  // Names joined by `separator`.
  std::u32string consumeNames(const std::u32string& separator) {
    std::u32string names = consumeName();
    for (size_t i = in_.ConsumeIntegralInRange<size_t>(0, kMaxNames - 1); i > 0; --i) {
      names += separator + consumeName();
    }
    return names;
  }

  // A path in host form that names a place inside the run's folder, or holds no "/" at all.
  // `forMethod0`: the path parameter, which may also be "-" (standard output).
  std::u32string consumePath(bool forMethod0) {
    const std::u32string callFolder = decodedUtf8(folders().callFolder);
    enum Form { Posix, PosixSubfolder, Colon, ColonWithSlashes, ColonRelative, Bare, Stdout };
    switch (in_.ConsumeIntegralInRange<int>(Posix, forMethod0 ? Stdout : Bare)) {
      case Posix:
        return callFolder + U"/" + consumeName();
      case PosixSubfolder:
        return callFolder + U"/" + consumeNames(U"/");
      case Colon:
        return (in_.ConsumeBool() ? kCallVolume : kMissingVolume) + U":" + consumeNames(U":");
      case ColonWithSlashes: {
        // "/" inside a colon-separated name stays inside that name.
        std::u32string path = kCallVolume;
        for (size_t i = in_.ConsumeIntegralInRange<size_t>(1, kMaxNames); i > 0; --i) {
          path += U":" + consumeName() + (in_.ConsumeBool() ? U"/" + consumeName() : U"");
        }
        return path;
      }
      case ColonRelative:
        return U":" + consumeNames(U":");
      case Bare:
        return consumeName();
      default:
        return U"-";
    }
  }

  void addParam(host::Call& call, int number) {
    if (in_.ConsumeIntegralInRange(0, 7) == 0) {
      call.paramWithoutValue();
    } else if (number == kTargetParam && in_.ConsumeBool()) {
      call.param(host::text(consumePath(true)));
    } else {
      call.param(fuzzsupport::consumeValue(in_, TextRule::NoSlash));
    }
  }

  host::Value valueOrEmpty(const host::Call& call, int number) const {
    const tag_EXTParamInfo* record = call.record(number);
    return record && record->value ? host_.valueOf(record->value) : host::empty();
  }

  // The POSIX file that a host-form path names (relative paths in the working folder), or none
  // when its text holds a zero: no file may be created for it.
  std::optional<std::string> fileNamedBy(const std::u32string& hostPath) const {
    if (hostPath.find(U'\0') != std::u32string::npos) return std::nullopt;
    // The host gets the characters that the path's UTF-8 decodes to.
    const std::string posix = host_.posixPathOf(decodedUtf8(fuzzsupport::utf8Of(hostPath)));
    if (posix == "-") return std::nullopt;
    const fs::path path = posix.empty() || posix[0] != '/' ? folders().workingFolder + "/" + posix
                                                          : posix;
    return path.lexically_normal().string();
  }

  // The one file that the call may leave behind.
  std::optional<std::string> allowedFile(const host::Call& call, int32_t id) {
    if (id == kFileMethodId) {
      const tag_EXTParamInfo* record = call.record(kTargetParam);
      if (!record || !record->value) return std::nullopt;
      return fileNamedBy(fuzzsupport::hostTextOf(host_, record->value));
    }
    if (id != kFieldMethodId || !host_.faults().deleteFails) return std::nullopt;
    // The temporary file in the folder of the answer's first 500 characters.
    const std::u32string answer = host_.settings().libraryPath;
    const std::u32string read = answer.substr(0, std::min(kMaxAnswerChars, answer.size()));
    const size_t slash = read.rfind(U'/');
    if (slash == std::u32string::npos) return std::nullopt;
    return fileNamedBy(read.substr(0, slash + 1) + decodedUtf8(kTemporaryFileName));
  }

  // The call as a report shows it: method, answer, faults and every parameter's text.
  std::string describe(const host::Call& call, int32_t id, int count) {
    const host::Faults& f = host_.faults();
    std::string text = "method " + std::to_string(id) + ", answer \"" +
                       fuzzsupport::printable(fuzzsupport::utf8Of(host_.settings().libraryPath)) +
                       "\", faults";
    const std::pair<bool, const char*> faults[] = {
        {f.evaluationFails, "evaluation"}, {f.openFails, "open"},
        {f.readFails, "read"},             {f.deleteFails, "delete"},
        {f.conversionEmpty, "empty-conversion"}, {f.conversionOverlong, "overlong-conversion"},
        {f.textLeavesCountUntouched, "text-count"}};
    for (const auto& [on, name] : faults) {
      if (on) text += std::string(" ") + name;
    }
    for (int number = 1; number <= count; ++number) {
      fldval* value = call.record(number)->value;
      text += "\n  parameter " + std::to_string(number) + ": ";
      text += value ? "kind " + std::to_string(static_cast<int>(host_.valueOf(value).kind)) +
                          ", text \"" +
                          fuzzsupport::printable(
                              fuzzsupport::utf8Of(fuzzsupport::hostTextOf(host_, value))) +
                          "\""
                    : std::string("no value");
    }
    return text;
  }

  void checkAddedRecords(const host::Call& call) const {
    const auto added = call.addedRecords();
    if (added.size() > 1) fail("the call got %zu result records", added.size());
    if (added.size() == 1) {
      const tag_EXTParamInfo* result = added.front();
      if (result->number != 0 || !result->value ||
          host_.valueOf(result->value).kind != host::ValueKind::Empty) {
        fail("the result record is not an empty value numbered 0");
      }
    }
  }

  static bool isCompletePng(const std::vector<uint8_t>& bytes) {
    return testsupport::decodePng(bytes).error.empty();
  }

  void checkParameters(const host::Call& call, int32_t id,
                       const std::vector<host::Value>& before) const {
    for (size_t i = 0; i < before.size(); ++i) {
      const int number = static_cast<int>(i) + 1;
      const tag_EXTParamInfo* record = call.record(number);
      const host::Value now = valueOrEmpty(call, number);
      const bool target = id == kFieldMethodId && number == kTargetParam;
      if (!target) {
        if (!fuzzsupport::sameValue(now, before[i]) || record->changed) {
          fail("parameter %d changed", number);
        }
        continue;
      }
      if (!record->changed) {
        if (!fuzzsupport::sameValue(now, before[i])) fail("the target changed without its mark");
        continue;
      }
      if (now.kind != host::ValueKind::Binary || now.fieldType != kPictureFieldType ||
          now.subtype != kPictureSubtype || !isCompletePng(now.bytes)) {
        fail("the target value is marked changed but holds no complete PNG");
      }
    }
  }

  void checkFolders(const std::optional<std::string>& allowed) const {
    const RunFolders& f = folders();
    for (const std::string& prefix : f.absentPrefixes) {
      struct stat status {};
      if (lstat(prefix.c_str(), &status) == 0) fail("%s appeared", prefix.c_str());
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(f.root)) {
      const std::string path = entry.path().string();
      if (path == f.callFolder || path == f.workingFolder) continue;
      found.push_back(entry.path());
    }
    for (const fs::path& path : found) {
      if (!allowed || path.string() != *allowed || !fs::is_regular_file(path)) {
        fail("the call left %s (allowed: %s)", fuzzsupport::printable(path.string()).c_str(),
             allowed ? fuzzsupport::printable(*allowed).c_str() : "nothing");
      }
      std::ifstream file(path, std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
      if (!isCompletePng(bytes)) {
        fail("%s is no complete PNG", fuzzsupport::printable(path.string()).c_str());
      }
      fs::remove(path);
    }
  }

  FuzzedDataProvider& in_;
  host::Host host_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpOutput();
  folders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  CallRun(in).run();
  return 0;
}
