// The stand-in host: plays the host application's side of every service that complib calls, so
// that a bundle (or the component linked in process) runs against real values, real files,
// evaluated calculations and a real path rule. Every service call is recorded in an event log,
// and faults can be switched on to drive the component's failure paths.
//
// One Host is alive at a time in a process: its service table is the process's one table, and
// complib keeps the table that it was given on the first message.
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_abi.h"

namespace host {

enum class ValueKind { Empty, Character, Integer, Number, Boolean, Binary, List, Calculation };

// One row of a list value: the method list that complib hands over has one row per method.
struct ListRow {
  int32_t id = 0;
  std::u32string name;
  int32_t returnType = 0;
  int32_t paramCount = 0;
  int32_t flags = 0;
  int32_t extendedFlags = 0;
};

// A host value cell. fldval* handles point at these.
struct Value {
  ValueKind kind = ValueKind::Empty;
  std::u32string text;  // Character; also the text of a Calculation
  int32_t integer = 0;  // Integer
  double number = 0;    // Number
  bool boolean = false; // Boolean
  std::vector<uint8_t> bytes;  // Binary
  int32_t fieldType = 0;       // Binary
  int32_t subtype = 0;         // Binary
  std::vector<ListRow> rows;   // List
};

// One service call: its name and its arguments as texts, in order. Integers are written in
// decimal, texts as UTF-8, a value by its name (Host::valueName), a window handle by its name
// (Host::windowName). Every entry of the service table logs one event as it is called, before it
// acts, faults or not:
//
//   "attached"           [window]                   attached
//   "defaultWindowProc"  [window, message, word1, word2]  defaultWindowProc
//   "valueCreate"        [new value]                valueCreate
//   "valueFree"          [value]                    valueFree (logged also for a value that is no
//                                                   bundle value, which the host then leaves alone)
//   "valueTextLength"    []                         valueTextLength
//   "valueGetText"       [max, flag]                valueGetText
//   "valueGetLong"       []                         valueGetLong
//   "valueGetNumber"     [slot]                     valueGetNumber
//   "valueGetList"       [flag]                     valueGetList
//   "listRelease"        []                         listRelease
//   "valueSetBinary"     [fieldType, length, subtype]  valueSetBinary
//   "valueSetText"       [textUtf8]                 valueSetText
//   "valueSetMethodList" [count]                    valueSetMethodList
//   "calcSet"            [textUtf8, kind, locals]   calcSet (locals: Host::localsName)
//   "calcEvaluate"       [textUtf8, keep, locals]   calcEvaluate (the text of the calculation held
//                                                   in the value, empty when it holds none)
//   "pathToPosix"        [inputUtf8]                pathToPosix
//   "fileCreate"         []                         fileCreate
//   "fileOpen"           [pathUtf8, flag1, flag2]   fileOpen (the path in host form)
//   "fileLength"         [flag]                     fileLength
//   "fileRead"           [offset, count]            fileRead
//   "fileClose"          []                         fileClose
//   "fileDestroy"        []                         fileDestroy
//   "fileDelete"         [pathUtf8]                 fileDelete (the path in host form)
//   "resourceLength"     [id, length]               resourceLength
struct Event {
  std::string name;
  std::vector<std::string> args;
};

// A count that a faulty host answers in place of its own: one below zero, one past the largest
// that the request allows, the largest 32-bit count, and one past 32 bits (2^32 + 10, which cut
// to its low 32 bits reads as 10).
enum class BadCount { None, MinusOne, OnePastMax, Int32Max, Past32Bits };

// What the services make of values: a text reads as the number it begins with; a number's text is
// its decimal form (%.15g), a boolean's "1" or "0"; valueGetLong rounds to the nearest integer and
// clamps to 32 bits. An empty, binary or list value has an empty text and no number (valueGetLong
// answers 0, valueGetNumber leaves *number untouched); valueGetList answers a handle only for a
// List value. valueSet* replace the value's kind and content.
//
// Files: fileOpen opens the file that the path rule names, for reading (the flags are logged, not
// read), and answers 0, or 1 on failure; fileLength answers the open file's length, -1 when none
// is open; fileRead answers 0 when all `count` bytes from `offset` were read, else 1; fileDelete
// unlinks the file and answers 0, or 1.
struct Faults {
  bool evaluationFails = false;     // calcEvaluate answers failure
  bool openFails = false;           // fileOpen answers an error
  bool openAnswersFailure = false;  // fileOpen opens the file but answers an error all the same
  bool readFails = false;           // fileRead answers an error
  bool deleteFails = false;         // fileDelete answers an error and deletes nothing
  bool conversionEmpty = false;     // pathToPosix answers an error and an empty path
  bool conversionOverlong = false;  // pathToPosix answers U+0800, U+0801, ... U+08FE (255
                                    // characters of 3 UTF-8 bytes each), cut at the capacity
  bool textLeavesCountUntouched = false;  // valueGetText copies nothing and leaves *count alone
  BadCount textCount = BadCount::None;       // valueGetText copies as always but sets *count to
                                             // this bad count (past the largest: max + 1)
  BadCount resourceLength = BadCount::None;  // resourceLength answers this bad count (past the
                                             // largest: length + 1)
  BadCount fileLength = BadCount::None;  // fileLength of an open file answers this bad count
                                         // (past the largest: the file's length + 1)
  BadCount textLength = BadCount::None;  // valueTextLength answers this bad count (past the
                                         // largest: the text's length + 1)
  BadCount conversionLength = BadCount::None;  // pathToPosix converts as always but answers this
                                               // bad count as the answer's length (past the
                                               // largest: the room + 1), as its 32-bit field
                                               // holds it
};

struct Settings {
  // What "$clib().$pathname" answers, in host form.
  std::u32string libraryPath = U"/tmp/qrhost/library.lbs";
  // The start-up volume of colon-separated paths maps to "/"; other volumes map to
  // "/Volumes/NAME" unless mapped here (tests map volumes to temporary folders).
  std::u32string startupVolume = U"Macintosh HD";
  std::map<std::u32string, std::string> volumes;
  // The host's last word on string resource lengths: at most this many characters of resource
  // id; ids not listed are kept whole.
  std::map<int32_t, int32_t> resourceLengthLimits;
  // What the host's default window procedure answers.
  int64_t defaultWindowProcAnswer = 0;
};

class Host {
 public:
  // Becomes the process's current host; throws std::logic_error while another Host is alive.
  Host();
  // Frees every value, file object and list handle it still holds.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const HostServices* services() const;
  Settings& settings() { return settings_; }
  Faults& faults() { return faults_; }

  const std::vector<Event>& events() const { return events_; }
  void clearEvents() { events_.clear(); }
  // The events named `name`, in order.
  std::vector<Event> eventsNamed(const std::string& name) const;
  size_t countEvents(const std::string& name) const;

  // Values that valueCreate made for the bundle and that valueFree has not yet freed.
  int64_t liveBundleValues() const;
  // File objects made by fileCreate and not yet destroyed.
  int64_t liveFiles() const;
  // List handles made by valueGetList and not yet released.
  int64_t liveLists() const;

  // Values that the host itself makes, for a call's parameters; freed by the host.
  fldval* makeValue(Value value);
  // The cell behind a handle (any value the host knows: its own, the bundle's, answers); throws
  // std::invalid_argument for any other handle.
  const Value& valueOf(const fldval* value) const;
  Value& valueOf(fldval* value);
  // The value's name in the event log: "v" and a serial number; "null", or "unknown" for a handle
  // that is no value of this host.
  std::string valueName(const fldval* value) const;
  // A locals context's name in the event log: "l" and a serial number for the context of a live
  // Call; "null", or "unknown" for any other.
  std::string localsName(const locptype* locals) const;
  // A window handle's name in the event log: its address in hexadecimal, or "null". The host
  // never looks behind a window handle; it only shows which one reached it.
  static std::string windowName(const HWNDstruct* window);

  // The path rule: a path that begins with "/" is POSIX; any other path that holds ":" is
  // colon-separated (first name a volume, ":" separates names, "/" in a name becomes ":"; a path
  // that begins with ":" names no volume and stays relative; an empty name adds nothing, so no
  // "//" arises and a trailing ":" leaves a trailing "/"); any other path is taken as POSIX
  // (relative to the working directory). pathToPosix and the file services apply this rule.
  std::string posixPathOf(const std::u32string& hostPath) const;

  // The one calculation that evaluates: "$clib().$pathname". Its answer is a Character value of
  // settings().libraryPath that the host keeps until its destruction (not a bundle value); any
  // other calculation, or the evaluationFails fault, answers 0.
  static constexpr const char32_t* kLibraryPathCalculation = U"$clib().$pathname";

  // Implementation details used by the service table.
  struct Impl;
  Impl& impl() { return *impl_; }
  void log(std::string name, std::vector<std::string> args);

 private:
  Settings settings_;
  Faults faults_;
  std::vector<Event> events_;
  std::unique_ptr<Impl> impl_;
};

// Short ways to make values.
Value text(const std::u32string& characters);
Value textUtf8(const std::string& utf8);
Value integer(int32_t v);
Value number(double v);
Value boolean(bool v);
Value empty();

// Builds one call's EXTCompInfo: the parameter records in order, numbered from 1, the first
// carrying the method id (a call without parameters has no records, so its method id reads as 0),
// and a locals context of the call's own, so that the log shows which context reached the host.
// Reads back the records that the component added. The Call must die before its Host.
class Call {
 public:
  Call(Host& host, int32_t methodId);
  // Frees the host's records, values and locals context, not the records that the component
  // added: complib frees those at the memory deletion message, and a call that never gets it
  // leaks them.
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Each appends a record at the end of the call's list: with a value, or without one.
  Call& param(Value value);
  Call& paramWithoutValue();
  EXTCompInfo* info() { return &info_; }

  // The records appended on the component side, in order.
  std::vector<const tag_EXTParamInfo*> addedRecords() const;
  // The host's record numbered n (1 for the first parameter), or null.
  const tag_EXTParamInfo* record(int n) const;
  // The value of parameter n as it is now; throws std::out_of_range when it has none.
  const Value& paramValue(int n) const;

 private:
  Call& add(fldval* value);

  Host& host_;
  EXTCompInfo info_{};
  std::vector<std::unique_ptr<tag_EXTParamInfo>> records_;
  int32_t methodId_;
};

// A loaded bundle: its module opened with dlopen (RTLD_NOW | RTLD_LOCAL), the four exports
// looked up, the chosen initialiser called with the bundle's folder and module path;
// __ExtTerminate and dlclose at destruction.
using WndProc = int32_t (*)(HWNDstruct*, int64_t, uint64_t, uint64_t, EXTCompInfo*);

class LoadedBundle {
 public:
  enum class Initialiser { Ext, DataAccess };
  // What dlclose does at destruction: Unload unmaps the module and the libraries it brought;
  // KeepMapped (the module opened with RTLD_NODELETE as well) leaves them until the process ends,
  // for a host that loads one bundle for its whole run and would spend a good part of a short run
  // unmapping them one by one.
  enum class AtDestruction { Unload, KeepMapped };
  // Throws std::runtime_error with a readable message when the module cannot be opened, misses one
  // of the four exports or its initialiser answers other than 0.
  explicit LoadedBundle(const std::string& folder, Initialiser init = Initialiser::Ext,
                        AtDestruction atDestruction = AtDestruction::Unload);
  ~LoadedBundle();
  LoadedBundle(const LoadedBundle&) = delete;
  LoadedBundle& operator=(const LoadedBundle&) = delete;

  int32_t send(int64_t message, EXTCompInfo* call, HWNDstruct* window = nullptr,
               uint64_t word1 = 0, uint64_t word2 = 0) const;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string executable_;
  void* module_ = nullptr;
  WndProc wndProc_ = nullptr;
  void (*terminate_)() = nullptr;
};

// The bundle's module path: FOLDER/Contents/MacOS/NAME, NAME being the folder's name without
// ".bundle".
std::string bundleExecutablePath(const std::string& folder);

}  // namespace host

#endif
