// One call's EXTCompInfo as the host builds it, with its parameter records and values.
#include <stdexcept>

#include "host_impl.h"

namespace host {

// Registers a locals context with the host. The destructor erases it through the same reference,
// so the host must outlive the call.
Call::Call(Host& host, int32_t methodId) : host_(host), methodId_(methodId) {
  info_.services = host.services();
  info_.hostInstance = &host;
  info_.locals = host.impl().addLocals();
}

Call::~Call() {
  for (const auto& record : records_) {
    if (record->value) host_.impl().discard(record->value);
  }
  host_.impl().locals.erase(info_.locals);
}

Call& Call::param(Value value) { return add(host_.makeValue(std::move(value))); }

Call& Call::paramWithoutValue() { return add(nullptr); }

Call& Call::add(fldval* value) {
  auto record = std::make_unique<tag_EXTParamInfo>();
  // Only the first record carries the method's id; later ones hold 0.
  record->id = records_.empty() ? methodId_ : 0;
  record->value = value;
  record->number = static_cast<uint8_t>(records_.size() + 1);
  // Walking the links rather than the nodes makes the first record no special case. The list only
  // points to the records; records_ owns them, and their addresses stay valid when that vector
  // grows.
  tag_EXTParamInfo** end = &info_.params;
  while (*end) end = &(*end)->next;
  *end = record.get();
  records_.push_back(std::move(record));
  return *this;
}

std::vector<const tag_EXTParamInfo*> Call::addedRecords() const {
  std::vector<const tag_EXTParamInfo*> added;
  for (const tag_EXTParamInfo* r = info_.params; r; r = r->next) {
    if (r->addedByComponent) added.push_back(r);
  }
  return added;
}

// Searches the records made by add, not the linked list, so a record the component linked in is
// not found here.
const tag_EXTParamInfo* Call::record(int n) const {
  for (const auto& record : records_) {
    if (record->number == n) return record.get();
  }
  return nullptr;
}

const Value& Call::paramValue(int n) const {
  const tag_EXTParamInfo* r = record(n);
  if (!r || !r->value) throw std::out_of_range("host: the call has no value for that parameter");
  return host_.valueOf(r->value);
}

}  // namespace host
