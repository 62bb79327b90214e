// The entries of the host's service table, each acting on the current host and logging itself
// (host.h lists the event of each).
#ifndef HOST_SERVICES_H
#define HOST_SERVICES_H

#include "host_abi.h"

namespace host::services {

// value_services.cpp
fldval* valueCreate();
void valueFree(fldval* value);
int64_t valueTextLength(fldval* value);
// Copies at most max characters, without a terminator; *count receives the number copied, not the
// length of the whole text. A null count is allowed.
void valueGetText(fldval* value, qchar* buffer, int64_t max, int64_t* count, int32_t flag);
int32_t valueGetLong(fldval* value);
void valueGetNumber(fldval* value, double* number, int16_t slot);
// Each successful call makes a new handle, which counts as live until it is passed to listRelease.
hostlist* valueGetList(fldval* value, int32_t flag);
void listRelease(hostlist* list);
void valueSetBinary(fldval* value, int32_t fieldType, const uint8_t* bytes, int64_t length,
                    int32_t subtype);
void valueSetText(fldval* value, const qchar* chars, int64_t length);
void valueSetMethodList(fldval* value, const HostMethodRow* rows, int32_t count);
// Answers 1 when the target took the calculation and 0 when it is no value of this host; outputs
// that are given become 0 either way.
int16_t calcSet(fldval* target, locptype* locals, int32_t kind, const qchar* chars,
                int32_t length, int32_t* output1, int32_t* output2);
// Writes *answer only when it returns 1. The host keeps that value, so valueFree leaves it in
// place.
int32_t calcEvaluate(fldval* calc, locptype* locals, hostlist* list, int32_t keep,
                     fldval** answer);

// file_services.cpp
int32_t pathToPosix(const qchar* path, int32_t length, qchar* answer, int32_t capacity,
                    int32_t* answerLength);
qfile* fileCreate();
int16_t fileOpen(qfile* file, const qchar* path, int32_t length, int32_t flag1, int32_t flag2);
int64_t fileLength(qfile* file, int32_t flag);
int16_t fileRead(qfile* file, uint8_t* buffer, int64_t offset, int64_t count);
void fileClose(qfile* file);
void fileDestroy(qfile* file);
int16_t fileDelete(const qchar* path, int32_t length);

}  // namespace host::services

#endif
