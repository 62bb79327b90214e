// A call's parameter list: reading the host's records, appending and freeing complib's own.
#include "complib.h"
#include "host_link.h"

namespace {

// Reads and edits the linked list of records that hangs off a call. Host records and added ones
// share that list and differ by addedByComponent: counting and finding skip the added ones, and
// the memory deletion message unlinks and frees just those. A null call reads as an empty list.
tag_EXTParamInfo* firstRecord(EXTCompInfo* call) { return call ? call->params : nullptr; }

}  // namespace

int32_t ECOgetId(EXTCompInfo* call) {
  const tag_EXTParamInfo* first = firstRecord(call);
  return first ? first->id : 0;
}

// Counts host records while their numbers run 1, 2, 3 in list order: 1, 2, 4 gives 2.
int16_t ECOgetParamCount(EXTCompInfo* call) {
  int32_t count = 0;
  for (const tag_EXTParamInfo* r = firstRecord(call); r; r = r->next) {
    if (r->addedByComponent) continue;
    if (r->number != count + 1) break;
    ++count;
  }
  return static_cast<int16_t>(count);
}

// A record's number is one byte, so an n outside 0..255 matches no record.
tag_EXTParamInfo* ECOfindParamNum(EXTCompInfo* call, int32_t n) {
  for (tag_EXTParamInfo* r = firstRecord(call); r; r = r->next) {
    if (!r->addedByComponent && r->number == n) return r;
  }
  return nullptr;
}

// The record takes the value over through releaseValue, so the caller's handle no longer frees it;
// a null call returns before that. Only the low byte of paramNum is kept: 256 becomes 0.
tag_EXTParamInfo* ECOaddParam(EXTCompInfo* call, EXTfldval* value, int32_t id, int32_t flag1,
                              int32_t flag2, int32_t paramNum, int32_t extra) {
  if (!call) return nullptr;
  auto* record = new tag_EXTParamInfo{};
  record->id = id;
  record->value = value ? value->releaseValue() : nullptr;
  record->number = static_cast<uint8_t>(paramNum);
  record->addedByComponent = 1;
  record->flag1 = flag1;
  record->flag2 = flag2;
  record->extra = extra;
  tag_EXTParamInfo** end = &call->params;
  while (*end) end = &(*end)->next;
  *end = record;
  return record;
}

void ECOsetParameterChanged(EXTCompInfo* call, int32_t n) {
  if (tag_EXTParamInfo* record = ECOfindParamNum(call, n)) record->changed = 1;
}

int64_t WNDdefWindowProc(HWNDstruct* window, uint32_t message, uint64_t word1, uint64_t word2,
                         EXTCompInfo* call) {
  if (message == kMemoryDeletionMessage) {
    // Addresses the pointer that leads to the current record, so the first record needs no special
    // case; after a removal it already leads to the next one.
    tag_EXTParamInfo** link = call ? &call->params : nullptr;
    while (link && *link) {
      tag_EXTParamInfo* record = *link;
      if (!record->addedByComponent) {
        link = &record->next;
        continue;
      }
      *link = record->next;
      if (record->value) complib::tellHost(&HostServices::valueFree, record->value);
      delete record;
    }
    return 1;
  }
  if (message < kFirstComponentMessage) {
    return complib::askHost(&HostServices::defaultWindowProc, 0, window, message, word1, word2,
                            call);
  }
  return 0;
}
