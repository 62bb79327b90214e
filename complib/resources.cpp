// The bundle's string resources: its table Contents/Resources/en.lproj/Localizable.strings.
//
// The table is UTF-8 text of entries `"KEY" = "VALUE";` between blanks and /* */ comments. Inside
// quotes a backslash escapes the next character: \n is a line feed, any other character (\" \\)
// stands for itself. Reading stops at the first entry that does not follow this form; the entries
// before it count, and of a key given twice the last entry counts.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "complib.h"
#include "host_link.h"

namespace {

constexpr const char* kTablePath = "/Contents/Resources/en.lproj/Localizable.strings";
constexpr const char* kKeyPrefix = "COMP_RES_";

class TableReader {
 public:
  explicit TableReader(std::string text) : text_(std::move(text)) {}

  // Reads the next entry; false at the end of the table or at a malformed entry.
  bool next(std::string& key, std::string& value) {
    return quoted(key) && symbol('=') && quoted(value) && symbol(';');
  }

 private:
  void skipBlanksAndComments() {
    while (at_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[at_]))) {
        ++at_;
      } else if (text_.compare(at_, 2, "/*") == 0) {
        const size_t end = text_.find("*/", at_ + 2);
        at_ = end == std::string::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  bool symbol(char c) {
    skipBlanksAndComments();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool quoted(std::string& out) {
    if (!symbol('"')) return false;
    out.clear();
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        c = text_[at_++];
        if (c == 'n') c = '\n';
      }
      out += c;
    }
    return false;
  }

  std::string text_;
  size_t at_ = 0;
};

// What the file at `path` holds, through the C streams: complib stays free of the C++ stream
// library, which a bundle would otherwise carry and set up. False when it cannot be opened.
bool readTable(const std::string& path, std::string& text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  std::fclose(file);
  return true;
}

// The value of `key` in the table at `path`; false when the table or the key is missing.
bool readEntry(const std::string& path, const std::string& key, std::string& value) {
  std::string text;
  if (!readTable(path, text)) return false;
  TableReader reader{std::move(text)};
  bool found = false;
  std::string entryKey, entryValue;
  while (reader.next(entryKey, entryValue)) {
    if (entryKey == key) {
      value = entryValue;
      found = true;
    }
  }
  return found;
}

}  // namespace

bool RESloadString(HINSTANCEstruct* instance, int32_t id, strxxx& out) {
  const auto hold = complib::lockLibrary();
  std::string text;
  const bool found = instance && readEntry(instance->bundleFolder + kTablePath,
                                           kKeyPrefix + std::to_string(id), text);
  const CHRconvFromBytes chars(text.data(), static_cast<int32_t>(text.size()));
  const int32_t length = chars.len();
  // The host's 64-bit answer is checked whole before it is narrowed.
  const int64_t kept = complib::askHost(&HostServices::resourceLength, int64_t{length}, id, length);
  out.setChars(chars.dataPtr(), static_cast<int32_t>(std::clamp<int64_t>(kept, 0, length)));
  return found;
}
