// The answers that complib hands the host as a call's result: the library's name, the method list.
#include <vector>

#include "complib.h"
#include "host_link.h"

namespace {

// Appends the handle's value to the call as its result (parameter number 0).
void addResult(EXTCompInfo* call, EXTfldval& value) { ECOaddParam(call, &value, 0, 0, 0, 0, 0); }

}  // namespace

int32_t ECOreturnCompInfo(HINSTANCEstruct* instance, EXTCompInfo* call, int16_t nameResId,
                          int16_t answer) {
  str255 name;
  RESloadString(instance, nameResId, name);
  EXTfldval result;
  complib::tellHost(&HostServices::valueSetText, result.value(), name.cString(),
                    int64_t{name.length()});
  addResult(call, result);
  return answer;
}

bool ECOreturnMethods(HINSTANCEstruct* instance, EXTCompInfo* call, const ECOmethodEvent* table,
                      int16_t count) {
  const int32_t rowCount = table && count > 0 ? count : 0;
  std::vector<str255> names(static_cast<size_t>(rowCount));
  std::vector<HostMethodRow> rows(static_cast<size_t>(rowCount));
  for (int32_t i = 0; i < rowCount; ++i) {
    const ECOmethodEvent& method = table[i];
    RESloadString(instance, method.nameResId, names[i]);
    rows[i] = HostMethodRow{method.id,         names[i].cString(), names[i].length(),
                            method.returnType, method.paramCount,  method.flags,
                            method.extendedFlags};
  }
  EXTfldval result;
  complib::tellHost(&HostServices::valueSetMethodList, result.value(), rows.data(), rowCount);
  addResult(call, result);
  return true;
}
