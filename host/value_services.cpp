// The host's value services: values, their conversions, lists and calculations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host_impl.h"
#include "services.h"

namespace host {

namespace {

// Converting a NaN or an out-of-range double to an integer is undefined, so both are dealt with
// before the cast. Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and 3e9 gives
// 2147483647.
int32_t clampToInt32(double d) {
  if (std::isnan(d)) return 0;
  const double lowest = std::numeric_limits<int32_t>::min();
  const double highest = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(std::round(d), lowest, highest));
}

// A value's text: its characters, a number in decimal, a boolean as 1 or 0; empty for the rest.
std::u32string textOf(const Value& v) {
  switch (v.kind) {
    case ValueKind::Character:
    case ValueKind::Calculation:
      return v.text;
    case ValueKind::Integer:
      return fromUtf8(decimal(v.integer));
    case ValueKind::Number: {
      // The longest result has a sign, 15 digits, a point and a five-character exponent such as
      // "e+308", 22 characters in all, so 32 leave room for the terminator.
      char digits[32];
      std::snprintf(digits, sizeof digits, "%.15g", v.number);
      return fromUtf8(digits);
    }
    case ValueKind::Boolean:
      return v.boolean ? U"1" : U"0";
    default:
      return {};
  }
}

// A value as a number, when it has one: a text counts when it begins with a number.
bool numberOf(const Value& v, double& out) {
  // A Calculation has a text but no number: it falls to the default case, even when its text
  // begins with digits.
  switch (v.kind) {
    case ValueKind::Integer:
      out = v.integer;
      return true;
    case ValueKind::Number:
      out = v.number;
      return true;
    case ValueKind::Boolean:
      out = v.boolean;
      return true;
    case ValueKind::Character: {
      const std::string digits = toUtf8(v.text);
      char* end = nullptr;
      const double d = std::strtod(digits.c_str(), &end);
      // strtod leaves end at the start when it could read no number. So "12abc" counts as 12,
      // while "abc" and an empty text have no number.
      if (end == digits.c_str()) return false;
      out = d;
      return true;
    }
    default:
      return false;
  }
}

Cell* cellOf(fldval* value) { return currentHost().impl().find(value); }

}  // namespace

namespace services {

fldval* valueCreate() {
  Host& h = currentHost();
  // The cell is made before the event is logged, because the event carries the new value's name
  // and the name needs the cell's serial.
  fldval* value = h.impl().add(empty(), Owner::Bundle);
  h.log("valueCreate", {h.valueName(value)});
  return value;
}

void valueFree(fldval* value) {
  Host& h = currentHost();
  // Logging comes before the discard, while the handle can still be resolved to its name.
  h.log("valueFree", {h.valueName(value)});
  const Cell* cell = h.impl().find(value);
  if (cell && cell->owner == Owner::Bundle) h.impl().discard(value);
}

// Counts UTF-32 characters, not bytes, of the same text that valueGetText copies, so a Number of
// 0.5 has length 3. A handle unknown to the host gives 0.
int64_t valueTextLength(fldval* value) {
  currentHost().log("valueTextLength", {});
  const Cell* cell = cellOf(value);
  const int64_t length = cell ? static_cast<int64_t>(textOf(cell->value).size()) : 0;
  return answeredCount(currentHost().faults().textLength, length, length);
}

void valueGetText(fldval* value, qchar* buffer, int64_t max, int64_t* count, int32_t flag) {
  Host& h = currentHost();
  h.log("valueGetText", {decimal(max), decimal(flag)});
  if (h.faults().textLeavesCountUntouched) return;
  const Cell* cell = h.impl().find(value);
  const std::u32string text = cell ? textOf(cell->value) : std::u32string();
  // A negative max is raised to 0 before the cast, which would otherwise turn it into a huge size.
  // A text of 5 characters with max 3 copies 3.
  const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(std::max<int64_t>(max, 0)));
  std::copy(text.begin(), text.begin() + n, buffer);
  // The fault changes just the reported count, after the true n characters were copied; with max
  // 3, one past the largest reports 4.
  if (count) *count = answeredCount(h.faults().textCount, static_cast<int64_t>(n), max);
}

int32_t valueGetLong(fldval* value) {
  currentHost().log("valueGetLong", {});
  const Cell* cell = cellOf(value);
  double d = 0;
  return cell && numberOf(cell->value, d) ? clampToInt32(d) : 0;
}

void valueGetNumber(fldval* value, double* number, int16_t slot) {
  currentHost().log("valueGetNumber", {decimal(slot)});
  const Cell* cell = cellOf(value);
  double d = 0;
  // Leaving *number alone lets a caller preset it and see afterwards whether the value had a
  // number. The slot is logged and has no other effect.
  if (cell && number && numberOf(cell->value, d)) *number = d;
}

hostlist* valueGetList(fldval* value, int32_t flag) {
  Host& h = currentHost();
  h.log("valueGetList", {decimal(flag)});
  const Cell* cell = h.impl().find(value);
  if (!cell || cell->value.kind != ValueKind::List) return nullptr;
  auto handle = std::make_unique<ListHandle>();
  // The raw pointer is taken before the move empties the unique_ptr; it serves both as the map's
  // key and as the answer.
  auto* list = reinterpret_cast<hostlist*>(handle.get());
  h.impl().lists.emplace(list, std::move(handle));
  return list;
}

void listRelease(hostlist* list) {
  Host& h = currentHost();
  h.log("listRelease", {});
  // Erasing by key does nothing for a null, unknown or already released handle.
  h.impl().lists.erase(list);
}

void valueSetBinary(fldval* value, int32_t fieldType, const uint8_t* bytes, int64_t length,
                    int32_t subtype) {
  Host& h = currentHost();
  h.log("valueSetBinary", {decimal(fieldType), decimal(length), decimal(subtype)});
  Cell* cell = h.impl().find(value);
  if (!cell) return;
  // Building a fresh Value and replacing the old one whole keeps no text, number or rows from the
  // previous kind. Null bytes or a length of 0 or less give an empty binary that still has its
  // field type and subtype.
  Value binary;
  binary.kind = ValueKind::Binary;
  if (bytes && length > 0) binary.bytes.assign(bytes, bytes + length);
  binary.fieldType = fieldType;
  binary.subtype = subtype;
  cell->value = std::move(binary);
}

void valueSetText(fldval* value, const qchar* chars, int64_t length) {
  Host& h = currentHost();
  const std::u32string characters = fromChars(chars, length);
  h.log("valueSetText", {toUtf8(characters)});
  if (Cell* cell = h.impl().find(value)) cell->value = text(characters);
}

void valueSetMethodList(fldval* value, const HostMethodRow* rows, int32_t count) {
  Host& h = currentHost();
  h.log("valueSetMethodList", {decimal(count)});
  Cell* cell = h.impl().find(value);
  if (!cell) return;
  Value list;
  list.kind = ValueKind::List;
  // With null rows or a count of 0 or less the loop does not run, and the value becomes an empty
  // List, for which valueGetList still answers a handle.
  for (int32_t i = 0; rows && i < count; ++i) {
    const HostMethodRow& r = rows[i];
    list.rows.push_back(ListRow{r.id, fromChars(r.name, r.nameLength), r.returnType,
                                r.paramCount, r.flags, r.extendedFlags});
  }
  cell->value = std::move(list);
}

int16_t calcSet(fldval* target, locptype* locals, int32_t kind, const qchar* chars,
                int32_t length, int32_t* output1, int32_t* output2) {
  Host& h = currentHost();
  const std::u32string characters = fromChars(chars, length);
  h.log("calcSet", {toUtf8(characters), decimal(kind), h.localsName(locals)});
  if (output1) *output1 = 0;
  if (output2) *output2 = 0;
  Cell* cell = h.impl().find(target);
  if (!cell) return 0;
  // The text is stored without being checked, so an unsupported calculation is accepted here and
  // fails only in calcEvaluate. The kind argument goes to the log alone.
  cell->value = text(characters);
  cell->value.kind = ValueKind::Calculation;
  return 1;
}

int32_t calcEvaluate(fldval* calc, locptype* locals, hostlist*, int32_t keep,
                     fldval** answer) {
  Host& h = currentHost();
  const Cell* cell = h.impl().find(calc);
  const bool isCalculation = cell && cell->value.kind == ValueKind::Calculation;
  h.log("calcEvaluate",
        {isCalculation ? toUtf8(cell->value.text) : "", decimal(keep), h.localsName(locals)});
  // isCalculation is tested before the text is read, because cell may be null when it is false.
  if (h.faults().evaluationFails || !isCalculation ||
      cell->value.text != Host::kLibraryPathCalculation || !answer) {
    return 0;
  }
  *answer = h.impl().add(text(h.settings().libraryPath), Owner::Answer);
  return 1;
}

}  // namespace services

}  // namespace host
