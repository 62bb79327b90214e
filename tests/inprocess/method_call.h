// The starting point of the static methods' tests: a bound host, a temporary folder, a direct
// call of either method as staticMethod makes it, and paths of an exact length in characters and
// bytes.
#ifndef TESTS_INPROCESS_METHOD_CALL_H
#define TESTS_INPROCESS_METHOD_CALL_H

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QR.h"
#include "bound_host.h"
#include "process_state.h"
#include "temp_dir.h"

constexpr int32_t kFileMethod = 0;
constexpr int32_t kFieldMethod = 1;

// The host's file operations, any of which means the method touched a file through the host.
inline const std::vector<std::string>& fileOperationEvents() {
  static const std::vector<std::string> names = {
      "fileCreate", "fileOpen", "fileLength", "fileRead", "fileClose", "fileDestroy", "fileDelete"};
  return names;
}

class MethodTest : public BoundHostTest {
 protected:
  // Calls method 0 or 1 with n, the wrappers of the call's parameters that have a value (as
  // staticMethod makes them) and a result handle of its own, capturing standard error. The log
  // then holds what the method did, and nothing else.
  bool callMethod(int32_t method, host::Call& call, int32_t n) {
    std::vector<std::unique_ptr<EXTfldval>> owners;
    std::vector<EXTfldval*> wrappers;
    for (int number = 1; call.record(number) != nullptr; ++number) {
      if (fldval* value = call.record(number)->value) {
        owners.push_back(std::make_unique<EXTfldval>(value));
        wrappers.push_back(owners.back().get());
      }
    }
    wrappers.resize(20);
    EXTfldval result;
    const std::string resultName = host.valueName(result.value());
    host.clearEvents();
    bool report = false;
    errors = testsupport::captureStream(stderr, [&] {
      report = method == kFileMethod ? doQREncode2File(n, wrappers.data(), result, call.info())
                                     : doQREncode2Field(n, wrappers.data(), result, call.info());
    });
    methodEvents = host.events();
    EXPECT_TRUE(host.valueOf(result.value()).kind == host::ValueKind::Empty) << resultName;
    return report;
  }

  // The names of the events that the method's call logged, in order.
  std::vector<std::string> methodEventNames() const {
    std::vector<std::string> names;
    for (const host::Event& e : methodEvents) names.push_back(e.name);
    return names;
  }

  // The arguments of the method's events named `name`, in order.
  std::vector<std::vector<std::string>> methodArgsOf(const std::string& name) const {
    std::vector<std::vector<std::string>> args;
    for (const host::Event& e : methodEvents) {
      if (e.name == name) args.push_back(e.args);
    }
    return args;
  }

  size_t methodFileOperations() const {
    size_t count = 0;
    for (const host::Event& e : methodEvents) {
      for (const std::string& name : fileOperationEvents()) count += e.name == name;
    }
    return count;
  }

  testsupport::TempDir folder;
  std::string errors;  // what the last method call wrote to standard error
  std::vector<host::Event> methodEvents;
};

// Makes a folder; one that is already there is fine.
inline void makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkdir " + path + ": " + std::strerror(errno));
  }
}

// A path `base` + "/..." of exactly `chars` characters and `bytes` bytes of UTF-8 (base is ASCII):
// names of at most 60 characters, their three-byte characters (U+4E00) first, then two-byte ones
// (U+00E9), then ASCII, so that the path ends in ASCII when the bytes allow. The folders on the
// way, base included, are made, and the last name too when `lastIsFolder`. Throws
// std::logic_error for a length that cannot be made this way.
inline std::string pathOfLength(const std::string& base, size_t chars, size_t bytes,
                                bool lastIsFolder = false) {
  constexpr size_t kNameChars = 60;
  if (chars <= base.size() + 1 || bytes < chars) throw std::logic_error("pathOfLength: too short");
  const size_t rest = chars - base.size();  // separators included
  const size_t names = (rest + kNameChars) / (kNameChars + 1);
  const size_t nameChars = rest - names;
  const size_t extra = bytes - chars;  // one per two-byte character, two per three-byte one
  const size_t threes = extra / 2;
  const size_t twos = extra % 2;
  if (threes + twos > nameChars) throw std::logic_error("pathOfLength: too many bytes");

  std::string path = base;
  size_t made = 0;
  for (size_t name = 0; name < names; ++name) {
    makeFolder(path);
    path += '/';
    const size_t length = nameChars / names + (name < nameChars % names ? 1 : 0);
    for (size_t i = 0; i < length; ++i, ++made) {
      path += made < threes ? "\xE4\xB8\x80" : made < threes + twos ? "\xC3\xA9" : "a";
    }
  }
  if (lastIsFolder) makeFolder(path);
  return path;
}

#endif
