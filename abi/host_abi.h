/* The seam between complib (inside a bundle) and the host application.
 *
 * Only plain C types cross it: opaque handles, UTF-32 arrays with counts, byte arrays with
 * lengths, fixed-width integers and doubles. Whoever allocates frees: the host creates and frees
 * values, lists, file objects and calculation answers; complib creates and frees the parameter
 * records that it appends to a call.
 *
 * The host's services are one table of function pointers that begins with its own size. New
 * entries go only at the end, so a bundle built against an older table keeps working with a newer
 * host: complib checks `size` before it uses an entry past the ones it was built with. */
#ifndef HOST_ABI_H
#define HOST_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t qchar; /* one UTF-32 character value; values above U+10FFFF can occur */

typedef struct fldval fldval;         /* a host value cell */
typedef struct qfile qfile;           /* a host file object */
typedef struct hostlist hostlist;     /* a host list */
typedef struct locptype locptype;     /* a caller's locals context */
typedef struct HWNDstruct HWNDstruct; /* the host's window handle */

struct HostServices;

/* One record of a call's parameter list. The host makes the records of the parameters it passes;
 * complib appends records of its own (addedByComponent = 1) and frees them, record and value, at
 * the memory deletion message. */
typedef struct tag_EXTParamInfo {
  int32_t id;        /* in the first record of a call: the method id */
  fldval* value;     /* may be null: a record without a value */
  uint8_t number;    /* parameter number; 0 is the call's result */
  uint8_t changed;   /* set by ECOsetParameterChanged */
  uint8_t addedByComponent;
  int32_t flag1;     /* the flag arguments and the extra integer of ECOaddParam */
  int32_t flag2;
  int32_t extra;
  struct tag_EXTParamInfo* next;
} tag_EXTParamInfo;

/* The record that comes with every message. */
typedef struct EXTCompInfo {
  const struct HostServices* services; /* taken over by complib on the first message */
  void* hostInstance;                  /* the host's own instance data; complib passes it on */
  locptype* locals;                    /* the caller's locals context */
  tag_EXTParamInfo* params;            /* the call's parameter list, in order; may be null */
} EXTCompInfo;

/* One method as complib hands it to the host in answer to the method table message. */
typedef struct HostMethodRow {
  int32_t id;
  const qchar* name; /* the text of the method's name resource */
  int32_t nameLength;
  int32_t returnType;
  int32_t paramCount; /* the number of declared parameters */
  int32_t flags;
  int32_t extendedFlags;
} HostMethodRow;

/* The messages that the host sends to a component's entry point. Numbers below
 * kFirstComponentMessage are the host's own window messages.
 * These names are ours, not the vendor's interface library's; the numbers are the host's. */
enum HostMessage {
  kFirstComponentMessage = 0x10000,
  kLibraryInfoMessage = 0x10000,
  kConnectMessage = 0x90000,
  kDisconnectMessage = 0xA0000,
  kStaticMethodMessage = 0xC0000,
  kMemoryDeletionMessage = 0xD0000, /* the results of earlier answers may be freed */
  kMessage310000 = 0x310000,
  kMethodTableMessage = 0x360000
};

/* Answers of the file services and of the conversion: 0 is success.
 * HOST_OK is ours, not the vendor's interface library's. */
#define HOST_OK 0

typedef struct HostServices {
  uint32_t size; /* sizeof(HostServices) as the host was built */

  /* Binding: told on every ECOsetupCallbacks. */
  void (*attached)(HWNDstruct* window, EXTCompInfo* call);
  /* The host's own default window procedure, for message numbers below 0x10000. */
  int64_t (*defaultWindowProc)(HWNDstruct* window, uint32_t message, uint64_t word1,
                               uint64_t word2, EXTCompInfo* call);

  /* Values. valueCreate makes a new empty value for the bundle; valueFree frees one. */
  fldval* (*valueCreate)(void);
  void (*valueFree)(fldval* value);
  /* The number of characters of the value's text. */
  int64_t (*valueTextLength)(fldval* value);
  /* Copies at most `max` characters of the value's text into `buffer`, without a terminator,
   * and sets *count to the number copied. `flag` is complib's getChar flag; what it means is
   * the host's. */
  void (*valueGetText)(fldval* value, qchar* buffer, int64_t max, int64_t* count, int32_t flag);
  int32_t (*valueGetLong)(fldval* value);
  /* Puts the value's number into *number (a host may leave it untouched). */
  void (*valueGetNumber)(fldval* value, double* number, int16_t slot);
  /* A new list handle on the value's list, or null; released with listRelease. */
  hostlist* (*valueGetList)(fldval* value, int32_t flag);
  void (*listRelease)(hostlist* list);
  /* The value holds a copy of the bytes, under a field type and subtype. */
  void (*valueSetBinary)(fldval* value, int32_t fieldType, const uint8_t* bytes, int64_t length,
                         int32_t subtype);
  void (*valueSetText)(fldval* value, const qchar* text, int64_t length);
  void (*valueSetMethodList)(fldval* value, const HostMethodRow* rows, int32_t count);

  /* Calculations. calcSet prepares `text` as a calculation in `target`. calcEvaluate evaluates
   * the calculation in `calc`; on success it answers non-zero and sets *answer to a value that
   * the host keeps and frees itself. */
  int16_t (*calcSet)(fldval* target, locptype* locals, int32_t kind, const qchar* text,
                     int32_t length, int32_t* output1, int32_t* output2);
  int32_t (*calcEvaluate)(fldval* calc, locptype* locals, hostlist* list, int32_t keep,
                          fldval** answer);

  /* Converts a colon-separated path to a POSIX path: writes at most `capacity` characters into
   * `answer` and sets *answerLength. */
  int32_t (*pathToPosix)(const qchar* path, int32_t length, qchar* answer, int32_t capacity,
                         int32_t* answerLength);

  /* Files, named by host-form paths (POSIX or colon-separated). */
  qfile* (*fileCreate)(void);
  int16_t (*fileOpen)(qfile* file, const qchar* path, int32_t length, int32_t flag1,
                      int32_t flag2);
  int64_t (*fileLength)(qfile* file, int32_t flag);
  int16_t (*fileRead)(qfile* file, uint8_t* buffer, int64_t offset, int64_t count);
  void (*fileClose)(qfile* file);
  void (*fileDestroy)(qfile* file);
  int16_t (*fileDelete)(const qchar* path, int32_t length);

  /* The host's last word on the length of string resource `id` read from the bundle: answers
   * the number of characters to keep, at most `length`. */
  int64_t (*resourceLength)(int32_t id, int32_t length);
} HostServices;

#ifdef __cplusplus
}
#endif

#endif
