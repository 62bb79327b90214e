/* The platform's system string: a reference-counted, immutable string of UTF-32 characters.
 * A new string has one reference; the last sysStringRelease frees it. */
#ifndef PLATFORM_SYSSTRING_H
#define PLATFORM_SYSSTRING_H

#include <stdint.h>

#include "host_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SysString SysString;
typedef const SysString* SysStringRef;

/* A new string holding a copy of `length` characters. */
SysStringRef sysStringCreate(const qchar* characters, int64_t length);
SysStringRef sysStringRetain(SysStringRef string);
void sysStringRelease(SysStringRef string);
int64_t sysStringLength(SysStringRef string);
/* The string's characters; valid while the string lives. */
const qchar* sysStringCharacters(SysStringRef string);
/* The number of strings alive in this module, for tests. */
int64_t sysStringLiveCount(void);

#ifdef __cplusplus
}
#endif

#endif
