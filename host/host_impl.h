// The stand-in host's own state behind Host: its value cells, open files and list handles.
#ifndef HOST_HOST_IMPL_H
#define HOST_HOST_IMPL_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host.h"

namespace host {

// Who made a value, and so who frees it.
enum class Owner {
  Host,    // made by makeValue for a call's parameters; freed by the Call or at Host destruction
  Bundle,  // made by valueCreate; freed by valueFree
  Answer,  // a calculation's answer; kept until Host destruction
};

struct Cell {
  Value value;
  Owner owner;
  uint64_t serial;  // names the value in the event log: "v<serial>"
};

// A file object: closed, or open for reading on a POSIX descriptor that it closes.
class HostFile {
 public:
  HostFile() = default;
  ~HostFile() { close(); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  bool open(const std::string& posixPath);  // closes what was open first
  void close();
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

// A handle on the list of a value. No service reads a list through its handle, so a handle only
// stands for itself until listRelease.
struct ListHandle {};

// A caller's locals context: no service reads one, so it only stands for itself, under its serial.
struct LocalsContext {
  uint64_t serial;
};

struct Host::Impl {
  std::map<const void*, std::unique_ptr<Cell>> cells;
  std::map<const void*, std::unique_ptr<HostFile>> files;
  std::map<const void*, std::unique_ptr<ListHandle>> lists;
  std::map<const void*, std::unique_ptr<LocalsContext>> locals;
  uint64_t nextSerial = 1;

  fldval* add(Value value, Owner owner);
  locptype* addLocals();
  Cell* find(const fldval* value) const;  // null for a handle that is no value of this host
  void discard(const fldval* value);
};

// The service table of the process, whose entries act on the current host.
const HostServices* serviceTable();
// The Host alive now; a service called while none is alive ends the process with a message.
Host& currentHost();

// What the host answers for a count of its own, `own`, of which `largest` is the most that the
// request allows: `own` when `bad` is None, else the bad count.
int64_t answeredCount(BadCount bad, int64_t own, int64_t largest);

// Text conversions of the host, by the system's UTF-8 rule.
std::string toUtf8(const std::u32string& text);
std::u32string fromUtf8(const std::string& bytes);
std::u32string fromChars(const qchar* chars, int64_t count);
// An integer argument as the event log writes it.
inline std::string decimal(int64_t n) { return std::to_string(n); }

}  // namespace host

#endif
