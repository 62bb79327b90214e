// complib: the interface library through which a component talks to the host.
//
// Built once per generation: with COMPLIB_GEN10 set to 1 (generation 10) the file length is 64
// bits, FILEgetLength takes a flag and FILEread a 64-bit offset; with 0 (the earlier generation)
// both use 32 bits. Everything else is the same in both.
#ifndef COMPLIB_H
#define COMPLIB_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundle.h"
// This library's own, not the vendor's: the seam header's HOST_OK and the names of the host's
// messages (HostMessage), which the component uses through this header.
#include "host_abi.h"
#include "sysstring.h"

#ifndef COMPLIB_GEN10
#error "COMPLIB_GEN10 must be set to 0 or 1 by the build"
#endif

#define COMPLIB_EXPORT extern "C" __attribute__((visibility("default")))

typedef int32_t ffttype;  // a host field type code

// The library's instance record, set up by the initialisers.
struct HINSTANCEstruct {
  std::string bundleFolder;
  std::string executablePath;
  bool dataAccess = false;  // set by __ExtDAMInitialize
};

// Points at complib's instance record once an initialiser has run; null before and after.
extern HINSTANCEstruct* gInstLib;

// The host calls one of the two initialisers before the first message. Each creates complib's
// recursive lock, records the bundle's folder and module path in the instance record, points
// gInstLib at it and answers 0; __ExtDAMInitialize also sets dataAccess.
COMPLIB_EXPORT int __ExtInitialize(const PlatformBundle* bundle);
COMPLIB_EXPORT int __ExtDAMInitialize(const PlatformBundle* bundle);
// Clears gInstLib. The binding to the host stays.
COMPLIB_EXPORT void __ExtTerminate(void);

// ---- strings ----------------------------------------------------------------------------------

// A string of UTF-32 characters with a fixed capacity and a length.
class strxxx {
 public:
  strxxx(const strxxx&) = delete;
  strxxx& operator=(const strxxx& other);  // copies, cut at this string's capacity

  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }
  // The characters, followed by a zero character.
  const qchar* cString() const { return chars_; }
  // Replaces the content with `count` characters, cut at the capacity.
  void setChars(const qchar* chars, int32_t count);
  // Replaces the content with the characters decoded from `count` UTF-8 bytes as
  // CHRconvFromBytes decodes them, cut at the capacity.
  void setUtf8(const char* bytes, int32_t count);
  // A new system string of the characters; the caller releases it.
  SysStringRef getCFStringRef() const;

 protected:
  strxxx(qchar* storage, int32_t capacity) : chars_(storage), capacity_(capacity) {
    chars_[0] = 0;
  }
  ~strxxx() = default;
  // Moves the string to new storage of `capacity` characters and a terminator, empty.
  void rebind(qchar* storage, int32_t capacity);

 private:
  qchar* chars_;
  int32_t capacity_;
  int32_t length_ = 0;
};

// A string with room for 255 characters; longer input is cut at 255.
class str255 : public strxxx {
 public:
  // This library's own, not the vendor's.
  static constexpr int32_t kCapacity = 255;
  str255() : strxxx(storage_, kCapacity) {}
  str255(const qchar* chars, int32_t count);
  str255(const strxxx& other);
  str255(const str255& other);
  str255& operator=(const str255& other);

 private:
  qchar storage_[kCapacity + 1];
};

// Converts UTF-32 characters to UTF-8: 1 to 4 bytes a character in the UTF-8 bit layout for every
// value up to U+1FFFFF (surrogates and values above U+10FFFF included), the four bytes "!BAD"
// above. No terminator.
class CHRconvToBytes {
 public:
  CHRconvToBytes(const qchar* chars, int32_t count);
  int32_t len() const { return static_cast<int32_t>(bytes_.size()); }
  const char* dataPtr() const { return bytes_.data(); }

 private:
  std::string bytes_;
};

// Converts UTF-8 bytes to UTF-32 characters, strictly: sequences of up to 4 bytes in their
// shortest form give values up to 0x1FFFFF (surrogates included); each byte that is not part of
// such a sequence (a stray continuation byte, 0xF8-0xFF, a sequence cut short, the lead byte of an
// overlong form) becomes one U+FFFD. No terminator.
class CHRconvFromBytes {
 public:
  CHRconvFromBytes(const char* bytes, int32_t count);
  int32_t len() const { return static_cast<int32_t>(chars_.size()); }
  const qchar* dataPtr() const { return chars_.data(); }

 private:
  std::vector<qchar> chars_;
};

// ---- values -----------------------------------------------------------------------------------

// A handle on a host list; deleting it has the host release the list.
class EXTqlist {
 public:
  explicit EXTqlist(hostlist* list) : list_(list) {}
  ~EXTqlist();
  EXTqlist(const EXTqlist&) = delete;
  EXTqlist& operator=(const EXTqlist&) = delete;
  hostlist* handle() const { return list_; }

 private:
  hostlist* list_;
};

// A handle on one host value: borrows the value it is made on, or owns the new empty value that
// the host creates for it. Before complib is bound to a host, a handle holds no value and every
// operation answers 0, empty or false.
class EXTfldval {
 public:
  EXTfldval();                       // the host creates an empty value; the handle owns it
  explicit EXTfldval(fldval* value);  // borrows `value`
  ~EXTfldval();                      // frees the value when the handle owns it
  EXTfldval(const EXTfldval&) = delete;
  EXTfldval& operator=(const EXTfldval&) = delete;

  fldval* value() const { return value_; }
  bool ownsValue() const { return owned_; }
  // Hands the value over to the caller: the handle keeps referring to it but no longer owns it.
  fldval* releaseValue();

  // At most `max` characters of the text into `buffer`, without a terminator; `count` gets the
  // host's count as it is, held at the 32-bit bounds (a count above INT32_MAX arrives as
  // INT32_MAX, so a count past the buffer stays past it; a host that leaves its count untouched
  // leaves `count` as it was).
  void getChar(int32_t max, qchar* buffer, int32_t& count, bool flag);
  // The whole text in a string that complib holds, valid until the next call of this form.
  strxxx& getChar(bool flag);
  // The text into `out`, cut at its capacity.
  void getChar(strxxx& out, bool flag);
  int32_t getLong();
  // The value's number into `number`; `slot` goes to the host; `reserved` is not used.
  void getNum(double& number, int16_t slot, void* reserved = nullptr);
  // A new list handle on the value's list, which the caller deletes; null when there is none.
  EXTqlist* getList(bool flag);
  void setBinary(ffttype type, const void* bytes, int32_t length, int16_t subtype);
  int16_t setCalculation(locptype* locals, int32_t kind, const qchar* text, int32_t length,
                         int32_t* output1, int32_t* output2);
  // Evaluates the calculation held here. On success `result` refers to the answer without owning
  // it (its own value is freed) and the answer is true; otherwise `result` is unchanged.
  bool evalCalculation(EXTfldval& result, locptype* locals, EXTqlist* list, bool keep);

 private:
  fldval* value_;
  bool owned_;
};

// ---- binding, answers, call parameters ---------------------------------------------------------

// An entry of a method's parameter table. No method here declares its parameters (every row's
// table is null), so the entry is only declared.
struct ECOparam;

// A method table row.
struct ECOmethodEvent {
  int32_t id;
  int32_t nameResId;
  int32_t returnType;
  int32_t paramCount;
  const ECOparam* params;
  int32_t flags;
  int32_t extendedFlags;
};

// Binds complib to the host: on the first message that carries a service table, creates the lock
// anew and takes the table over for the rest of the process; then, on every message, tells the
// host (`attached`). Answers true once bound. `instance` is not used.
bool ECOsetupCallbacks(HWNDstruct* window, EXTCompInfo* call, HINSTANCEstruct* instance = nullptr);
// Appends a result record (number 0) whose new host value holds the text of string resource
// `nameResId` (at most 255 characters); answers `answer`.
int32_t ECOreturnCompInfo(HINSTANCEstruct* instance, EXTCompInfo* call, int16_t nameResId,
                          int16_t answer);
// Appends a result record (number 0) whose new host value holds the method list: one row per row
// of `table`, in order, named by the text of its name resource. Answers true.
bool ECOreturnMethods(HINSTANCEstruct* instance, EXTCompInfo* call, const ECOmethodEvent* table,
                      int16_t count);
// complib's default handler: 0xD0000 unlinks every record added on the component side, has the
// host free its value, frees the record and answers 1; a number below 0x10000 goes to the host's
// default window procedure with the same arguments, whose answer it returns; others answer 0.
int64_t WNDdefWindowProc(HWNDstruct* window, uint32_t message, uint64_t word1, uint64_t word2,
                         EXTCompInfo* call);

// The method id of the call: the id of its first record, 0 without records.
int32_t ECOgetId(EXTCompInfo* call);
// The number of parameters the host passed: its records (not those added by the component)
// numbered 1, 2, ... from the head of the list, up to the first gap.
int16_t ECOgetParamCount(EXTCompInfo* call);
// The host's first record numbered n, or null; n outside 0..255 finds nothing.
tag_EXTParamInfo* ECOfindParamNum(EXTCompInfo* call, int32_t n);
// Appends a new record at the end of the call's list (number paramNum, cut to a byte; id, flags,
// extra as given; added by the component) that takes the handle's value over (releaseValue).
// The handle should own its value: the record's value is freed at 0xD0000. Answers the record.
tag_EXTParamInfo* ECOaddParam(EXTCompInfo* call, EXTfldval* value, int32_t id, int32_t flag1,
                              int32_t flag2, int32_t paramNum, int32_t extra);
// Marks the host's record numbered n changed.
void ECOsetParameterChanged(EXTCompInfo* call, int32_t n);

// ---- paths, files, resources -------------------------------------------------------------------

// The host converts a colon-separated path; `answer` gets the POSIX form (cut at its capacity).
// Answers kConversionCut when the POSIX form was longer than `answer` holds, or the host answered
// a length below zero, whatever code the host answered; otherwise the host's code, 0 on success.
// This library's own, not the vendor's: kConversionCut.
constexpr int32_t kConversionCut = -2;
int32_t ECOconvertHFSToPosix(const strxxx& path, strxxx& answer);

// The host's file objects. Answers of 0 are success; without a host FILEcreateInst answers null
// and the others answer -1 (a length of -1) and do nothing.
qfile* FILEcreateInst();
void FILEdestroyInst(qfile* file);
// 0 on success.
int16_t FILEopen(qfile* file, const strxxx& path, int16_t flag1, int16_t flag2);
void FILEclose(qfile* file);
// FILEread: `count` bytes from `offset`; fails when fewer are there.
#if COMPLIB_GEN10
int64_t FILEgetLength(qfile* file, bool flag);
int16_t FILEread(qfile* file, void* buffer, int64_t offset, int32_t count);
#else
int32_t FILEgetLength(qfile* file);  // -1 for no length or one past 32 bits
int16_t FILEread(qfile* file, void* buffer, int32_t offset, int32_t count);
#endif
int16_t FILEdelete(const strxxx& path);

// String resource `id` of the bundle: key "COMP_RES_<id>" of its "Localizable" table,
// BUNDLE/Contents/Resources/en.lproj/Localizable.strings (resources.cpp describes the format),
// decoded from UTF-8; empty when the table or the key is missing. Then the host has the last word
// on its length (resourceLength, its 64-bit answer held between 0 and the resource's own length),
// and `out` gets that many characters, cut at its capacity.
// Answers true when the key was found.
bool RESloadString(HINSTANCEstruct* instance, int32_t id, strxxx& out);

#endif
