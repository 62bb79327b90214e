// The stand-in host: its life as the process's current host, its event log and its values.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "host_impl.h"
#include "utf8.h"

namespace host {

namespace {

// The services receive no host argument and find theirs through this pointer, hence the limit of
// one living Host.
Host* current = nullptr;

// This is 4294967306; its low 32 bits are 10, so a reader that narrows the count sees a small,
// believable number.
constexpr int64_t kPast32BitsCount = (int64_t{1} << 32) + 10;

}  // namespace

Host& currentHost() {
  if (!current) {
    std::fprintf(stderr, "host: a service was called while no Host is alive\n");
    std::abort();
  }
  return *current;
}

Host::Host() : impl_(std::make_unique<Impl>()) {
  // Throwing before the assignment keeps the earlier host current: the destructor does not run for
  // an object whose constructor threw, so it cannot clear the pointer.
  if (current) throw std::logic_error("host: only one Host may be alive at a time");
  current = this;
}

Host::~Host() { current = nullptr; }

// Gives the true count `own`, or the wrong one that the fault asks for. `largest` matters only for
// OnePastMax, where a capacity of 255 answers 256.
int64_t answeredCount(BadCount bad, int64_t own, int64_t largest) {
  switch (bad) {
    case BadCount::None:
      return own;
    case BadCount::MinusOne:
      return -1;
    case BadCount::OnePastMax:
      return largest + 1;
    case BadCount::Int32Max:
      return std::numeric_limits<int32_t>::max();
    case BadCount::Past32Bits:
      return kPast32BitsCount;
  }
  return own;
}

const HostServices* Host::services() const { return serviceTable(); }

void Host::log(std::string name, std::vector<std::string> args) {
  events_.push_back(Event{std::move(name), std::move(args)});
}

std::vector<Event> Host::eventsNamed(const std::string& name) const {
  std::vector<Event> named;
  for (const Event& e : events_) {
    if (e.name == name) named.push_back(e);
  }
  return named;
}

size_t Host::countEvents(const std::string& name) const { return eventsNamed(name).size(); }

int64_t Host::liveBundleValues() const {
  int64_t live = 0;
  // The comparison adds 1 for a value owned by the bundle and 0 otherwise, so values made through
  // makeValue are left out.
  for (const auto& entry : impl_->cells) live += entry.second->owner == Owner::Bundle;
  return live;
}

int64_t Host::liveFiles() const { return static_cast<int64_t>(impl_->files.size()); }

int64_t Host::liveLists() const { return static_cast<int64_t>(impl_->lists.size()); }

fldval* Host::makeValue(Value value) { return impl_->add(std::move(value), Owner::Host); }

// Looks the pointer up before using it, so one that is not in the table throws instead of being
// read.
const Value& Host::valueOf(const fldval* value) const {
  const Cell* cell = impl_->find(value);
  if (!cell) throw std::invalid_argument("host: not a value of this host");
  return cell->value;
}

Value& Host::valueOf(fldval* value) {
  // The cast to const Host selects the other overload; without it this method would call itself.
  return const_cast<Value&>(static_cast<const Host*>(this)->valueOf(value));
}

std::string Host::valueName(const fldval* value) const {
  if (!value) return "null";
  const Cell* cell = impl_->find(value);
  // Names use the serial instead of the address, so they do not depend on where memory was
  // allocated. Values and locals share one counter, so no two of them in a host have the same
  // number.
  return cell ? "v" + std::to_string(cell->serial) : "unknown";
}

std::string Host::localsName(const locptype* locals) const {
  if (!locals) return "null";
  const auto found = impl_->locals.find(locals);
  return found == impl_->locals.end() ? "unknown" : "l" + std::to_string(found->second->serial);
}

std::string Host::windowName(const HWNDstruct* window) {
  if (!window) return "null";
  // Room for "0x", two hex digits per byte of an address and the closing zero: 19 characters with
  // 8-byte addresses.
  char name[2 + 2 * sizeof(uintptr_t) + 1];
  std::snprintf(name, sizeof name, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(window));
  return name;
}

locptype* Host::Impl::addLocals() {
  auto context = std::make_unique<LocalsContext>(LocalsContext{nextSerial++});
  auto* handle = reinterpret_cast<locptype*>(context.get());
  locals.emplace(handle, std::move(context));
  return handle;
}

fldval* Host::Impl::add(Value value, Owner owner) {
  auto cell = std::make_unique<Cell>(Cell{std::move(value), owner, nextSerial++});
  // The cell's own address serves as both key and handle. It is read before the move and stays
  // valid while the table holds the cell.
  const void* key = cell.get();
  cells.emplace(key, std::move(cell));
  return static_cast<fldval*>(const_cast<void*>(key));
}

Cell* Host::Impl::find(const fldval* value) const {
  const auto found = cells.find(value);
  return found == cells.end() ? nullptr : found->second.get();
}

// Destroys the cell and with it the value, so references from valueOf end here. A pointer that is
// not in the table is ignored.
void Host::Impl::discard(const fldval* value) { cells.erase(value); }

Value text(const std::u32string& characters) {
  Value v;
  v.kind = ValueKind::Character;
  v.text = characters;
  return v;
}

Value textUtf8(const std::string& utf8) { return text(fromUtf8(utf8)); }

Value integer(int32_t i) {
  Value v;
  v.kind = ValueKind::Integer;
  v.integer = i;
  return v;
}

Value number(double d) {
  Value v;
  v.kind = ValueKind::Number;
  v.number = d;
  return v;
}

Value boolean(bool b) {
  Value v;
  v.kind = ValueKind::Boolean;
  v.boolean = b;
  return v;
}

Value empty() { return Value{}; }

std::string toUtf8(const std::u32string& text) {
  const std::vector<qchar> chars(text.begin(), text.end());
  return utf8Encode(chars.data(), chars.size());
}

std::u32string fromUtf8(const std::string& bytes) {
  const std::vector<qchar> chars = utf8Decode(bytes.data(), bytes.size());
  return std::u32string(chars.begin(), chars.end());
}

// A null pointer or a count of 0 or less gives an empty text, so services can pass on their
// arguments unchecked.
std::u32string fromChars(const qchar* chars, int64_t count) {
  return chars && count > 0 ? std::u32string(chars, chars + count) : std::u32string();
}

}  // namespace host
