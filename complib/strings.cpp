// complib's strings and the converters between UTF-32 characters and UTF-8 bytes.
#include <algorithm>

#include "complib.h"
#include "utf8.h"

// Copies and converts text held in storage that a string points to but does not allocate here.
// Assignments and UTF-8 input all end in setChars, which cuts the text to the capacity and
// terminates it.
strxxx& strxxx::operator=(const strxxx& other) {
  if (this != &other) setChars(other.cString(), other.length());
  return *this;
}

void strxxx::setChars(const qchar* chars, int32_t count) {
  const int32_t kept = chars ? std::clamp(count, 0, capacity_) : 0;
  std::copy(chars, chars + kept, chars_);
  // The terminator can land at index capacity_, so the storage needs capacity_ + 1 elements.
  chars_[kept] = 0;
  length_ = kept;
}

void strxxx::setUtf8(const char* bytes, int32_t count) {
  const CHRconvFromBytes decoded(bytes, count);
  setChars(decoded.dataPtr(), decoded.len());
}

SysStringRef strxxx::getCFStringRef() const { return sysStringCreate(chars_, length_); }

void strxxx::rebind(qchar* storage, int32_t capacity) {
  chars_ = storage;
  capacity_ = capacity;
  length_ = 0;
  chars_[0] = 0;
}

str255::str255(const qchar* chars, int32_t count) : str255() { setChars(chars, count); }

str255::str255(const strxxx& other) : str255() { setChars(other.cString(), other.length()); }

// Copies characters, not members: a memberwise copy would leave chars_ pointing into the other
// string's storage. The default constructor runs first to set up this one's.
str255::str255(const str255& other) : str255(static_cast<const strxxx&>(other)) {}

str255& str255::operator=(const str255& other) {
  strxxx::operator=(other);
  return *this;
}

CHRconvToBytes::CHRconvToBytes(const qchar* chars, int32_t count)
    : bytes_(chars && count > 0 ? utf8Encode(chars, static_cast<size_t>(count)) : std::string()) {}

CHRconvFromBytes::CHRconvFromBytes(const char* bytes, int32_t count)
    : chars_(bytes && count > 0 ? utf8Decode(bytes, static_cast<size_t>(count))
                                : std::vector<qchar>()) {}
