/*
 * The linker routes malloc, free and three libpng calls to the wrappers here, which consult two
 * shared state records, one per watch class. A watch's constructor replaces its record with a
 * fresh one and then switches it on; the wrappers count requests, remember live addresses and
 * answer null where asked. The destructor only switches the record off. With no watch alive the
 * wrappers pass straight through. The records have no lock, so watched code must stay on one
 * thread.
 */
#include "fault_injection.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern "C" {
// The linker binds the __real_ names to the original functions. A plain malloc call inside the
// wrapper would come back to the wrapper.
void* __real_malloc(size_t size);
void __real_free(void* block);
png_structp __real_png_create_write_struct(png_const_charp version, png_voidp errorPointer,
                                           png_error_ptr errorFunction,
                                           png_error_ptr warningFunction);
png_infop __real_png_create_info_struct(png_const_structrp png);
void __real_png_destroy_write_struct(png_structpp png, png_infopp info);
}

namespace {

// A few addresses, held without allocating: the wrappers must not allocate themselves.
template <size_t kCapacity>
class AddressSet {
 public:
  // False when the set is full.
  bool insert(const void* address) {
    // Null marks a free slot, so callers must filter out null addresses before inserting.
    const auto free = std::find(slots_.begin(), slots_.end(), nullptr);
    if (free == slots_.end()) return false;
    *free = address;
    return true;
  }
  void erase(const void* address) {
    // An unknown address is ignored, so freeing a block obtained before the watch began does not
    // disturb the count.
    const auto found = std::find(slots_.begin(), slots_.end(), address);
    if (found != slots_.end()) *found = nullptr;
  }
  size_t size() const {
    return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(),
                                             [](const void* a) { return a != nullptr; }));
  }

 private:
  std::array<const void*, kCapacity> slots_{};
};

struct MallocState {
  bool watching = false;
  size_t failAt = 0;
  size_t calls = 0;
  std::array<size_t, 64> sizes{};
  AddressSet<64> live;
  bool overflowed = false;
};
MallocState mallocState;

struct LibpngState {
  bool watching = false;
  faultsupport::LibpngWatch::Failure failure = faultsupport::LibpngWatch::Failure::None;
  AddressSet<8> live;
  bool overflowed = false;
};
LibpngState libpngState;

void recordLibpngStructure(const void* structure) {
  if (libpngState.watching && structure != nullptr && !libpngState.live.insert(structure)) {
    libpngState.overflowed = true;
  }
}

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  MallocState& s = mallocState;
  if (!s.watching) return __real_malloc(size);
  // Numbering starts at 1, so a failAt of 0 matches no call. With failAt 2, the first request
  // succeeds, the second has its size recorded and gets null, and the third succeeds again.
  const size_t call = ++s.calls;
  if (call <= s.sizes.size()) {
    s.sizes[call - 1] = size;
  } else {
    // Request 65 and later ones are still served; only their sizes go unrecorded.
    s.overflowed = true;
  }
  if (call == s.failAt) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = __real_malloc(size);
  if (block != nullptr && !s.live.insert(block)) s.overflowed = true;
  return block;
}

extern "C" void __wrap_free(void* block) {
  if (mallocState.watching && block != nullptr) mallocState.live.erase(block);
  __real_free(block);
}

extern "C" png_structp __wrap_png_create_write_struct(png_const_charp version,
                                                      png_voidp errorPointer,
                                                      png_error_ptr errorFunction,
                                                      png_error_ptr warningFunction) {
  if (libpngState.watching &&
      libpngState.failure == faultsupport::LibpngWatch::Failure::WriteStruct) {
    return nullptr;
  }
  png_structp png =
      __real_png_create_write_struct(version, errorPointer, errorFunction, warningFunction);
  recordLibpngStructure(png);
  return png;
}

extern "C" png_infop __wrap_png_create_info_struct(png_const_structrp png) {
  if (libpngState.watching &&
      libpngState.failure == faultsupport::LibpngWatch::Failure::InfoStruct) {
    // The write structure already exists and is recorded by now, so the count returns to 0 only if
    // the caller destroys it on this path.
    return nullptr;
  }
  png_infop info = __real_png_create_info_struct(png);
  recordLibpngStructure(info);
  return info;
}

extern "C" void __wrap_png_destroy_write_struct(png_structpp png, png_infopp info) {
  if (libpngState.watching) {
    // The addresses must be read before the real call, because libpng sets the caller's pointers
    // to null as it destroys the structures.
    if (png != nullptr) libpngState.live.erase(*png);
    if (info != nullptr) libpngState.live.erase(*info);
  }
  __real_png_destroy_write_struct(png, info);
}

namespace faultsupport {

MallocWatch::MallocWatch(size_t failAt) {
  // Throwing before the reset leaves the running watch's figures intact, and no destructor runs
  // for the rejected object to switch that watch off.
  if (mallocState.watching) throw std::logic_error("one MallocWatch at a time");
  mallocState = MallocState{};
  mallocState.failAt = failAt;
  mallocState.watching = true;
}

MallocWatch::~MallocWatch() { mallocState.watching = false; }

std::vector<size_t> MallocWatch::sizes() const {
  // The call count can pass the array's end: 70 requests yield the first 64 sizes.
  const size_t recorded = std::min(mallocState.calls, mallocState.sizes.size());
  return std::vector<size_t>(mallocState.sizes.begin(), mallocState.sizes.begin() + recorded);
}

size_t MallocWatch::liveBlocks() const { return mallocState.live.size(); }

bool MallocWatch::overflowed() const { return mallocState.overflowed; }

LibpngWatch::LibpngWatch(Failure failure) {
  if (libpngState.watching) throw std::logic_error("one LibpngWatch at a time");
  libpngState = LibpngState{};
  libpngState.failure = failure;
  libpngState.watching = true;
}

LibpngWatch::~LibpngWatch() { libpngState.watching = false; }

int LibpngWatch::liveStructures() const {
  // After an overflow the set could be empty although a structure is live, so -1 keeps a
  // comparison with 0 from passing.
  return libpngState.overflowed ? -1 : static_cast<int>(libpngState.live.size());
}

}  // namespace faultsupport
