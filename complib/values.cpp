// Handles on host values and lists.
#include <algorithm>
#include <limits>
#include <vector>

#include "complib.h"
#include "host_link.h"

using complib::askHost;
using complib::tellHost;

namespace {

// The string that EXTfldval::getChar(bool) answers: its storage grows to each text it holds.
class HeldString : public strxxx {
 public:
  // The base is built before storage_ exists, so it starts on the static one-element array, which
  // has room for just the terminator.
  HeldString() : strxxx(noStorage_, 0) {}
  // Growing storage_ can move it, so rebind must follow assign and come before setChars. The extra
  // element is for the terminator.
  void hold(const qchar* chars, int32_t count) {
    storage_.assign(static_cast<size_t>(count) + 1, 0);
    rebind(storage_.data(), count);
    setChars(chars, count);
  }

 private:
  inline static qchar noStorage_[1];
  std::vector<qchar> storage_;
};

// The longest text that a string of complib holds.
constexpr int64_t kLongestText = std::numeric_limits<int32_t>::max() - 1;

}  // namespace

EXTqlist::~EXTqlist() {
  if (list_) tellHost(&HostServices::listRelease, list_);
}

EXTfldval::EXTfldval()
    : value_(askHost(&HostServices::valueCreate, nullptr)), owned_(value_ != nullptr) {}

// Wraps a value that stays someone else's: the destructor does not free it.
EXTfldval::EXTfldval(fldval* value) : value_(value), owned_(false) {}

EXTfldval::~EXTfldval() {
  if (owned_) tellHost(&HostServices::valueFree, value_);
}

// Gives up ownership but keeps the pointer, so the handle can still reach the value afterwards.
fldval* EXTfldval::releaseValue() {
  owned_ = false;
  return value_;
}

void EXTfldval::getChar(int32_t max, qchar* buffer, int32_t& count, bool flag) {
  // Starts from the caller's count, which therefore comes back unchanged when there is no host
  // entry or the entry does not set it.
  int64_t hostCount = count;
  tellHost(&HostServices::valueGetText, value_, buffer, int64_t{max}, &hostCount, int32_t{flag});
  // Held at the 32-bit bounds, not cut to the low 32 bits: 2^32 + 10 would arrive as 10, a count
  // that looks like one inside the buffer.
  count = static_cast<int32_t>(std::clamp<int64_t>(hostCount, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

// The one static string serves all values, so a later call overwrites the text behind a reference
// returned earlier. The lock covers the filling, not the caller's use of the result.
strxxx& EXTfldval::getChar(bool flag) {
  const auto hold = complib::lockLibrary();
  static HeldString held;
  const int64_t length = askHost(&HostServices::valueTextLength, 0, value_);
  std::vector<qchar> text(static_cast<size_t>(std::clamp<int64_t>(length, 0, kLongestText)));
  int32_t count = 0;
  getChar(static_cast<int32_t>(text.size()), text.data(), count, flag);
  // The count is held to the buffer's size before hold copies: a count of 12 for a buffer of 10
  // keeps 10.
  held.hold(text.data(), std::clamp(count, 0, static_cast<int32_t>(text.size())));
  return held;
}

void EXTfldval::getChar(strxxx& out, bool flag) {
  std::vector<qchar> text(static_cast<size_t>(out.capacity()));
  int32_t count = 0;
  getChar(out.capacity(), text.data(), count, flag);
  // A count above the capacity needs no check here, as setChars cuts it to the capacity, which is
  // also the size of text.
  out.setChars(text.data(), count);
}

int32_t EXTfldval::getLong() { return askHost(&HostServices::valueGetLong, 0, value_); }

void EXTfldval::getNum(double& number, int16_t slot, void*) {
  tellHost(&HostServices::valueGetNumber, value_, &number, slot);
}

// The caller owns the new object; deleting it releases the host's list handle.
EXTqlist* EXTfldval::getList(bool flag) {
  hostlist* list = askHost(&HostServices::valueGetList, nullptr, value_, int32_t{flag});
  return list ? new EXTqlist(list) : nullptr;
}

void EXTfldval::setBinary(ffttype type, const void* bytes, int32_t length, int16_t subtype) {
  tellHost(&HostServices::valueSetBinary, value_, type, static_cast<const uint8_t*>(bytes),
           int64_t{length}, int32_t{subtype});
}

int16_t EXTfldval::setCalculation(locptype* locals, int32_t kind, const qchar* text,
                                  int32_t length, int32_t* output1, int32_t* output2) {
  return askHost(&HostServices::calcSet, 0, value_, locals, kind, text, length, output1, output2);
}

// On failure result keeps its old value. On success the old value is freed if owned, and the
// answer is held without ownership, so result's destructor will not free it. Freeing comes after
// the evaluation, so result may be this same object.
bool EXTfldval::evalCalculation(EXTfldval& result, locptype* locals, EXTqlist* list, bool keep) {
  fldval* answer = nullptr;
  const int32_t evaluated = askHost(&HostServices::calcEvaluate, 0, value_, locals,
                                    list ? list->handle() : nullptr, int32_t{keep}, &answer);
  if (!evaluated || !answer) return false;
  if (result.owned_) tellHost(&HostServices::valueFree, result.value_);
  result.value_ = answer;
  result.owned_ = false;
  return true;
}
