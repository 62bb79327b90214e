// Allocations and libpng set-up made to fail on purpose, through the component's real code.
//
// The fault test program is linked with --wrap for malloc, free, png_create_write_struct,
// png_create_info_struct and png_destroy_write_struct. The linker sends every reference to these
// from an object linked statically into the program (the component, complib, the stand-in host,
// the tests, gtest) to the __wrap_ functions defined here, which call the real ones unless a
// watch says otherwise. Shared libraries keep their own references: libpng's, libqrencode's,
// libstdc++'s (operator new) and libc's allocations never come here. Of the code that runs while
// a watch is alive, only the component calls malloc itself, so a watch counts exactly the
// component's own allocations. A failure of libpng's internal allocations cannot be produced this
// way; libpng's constructors are made to answer no structure instead, as they do when their
// allocation fails. Under AddressSanitizer the real malloc and free are the sanitizer's, so its
// checks stay on.
#ifndef TESTS_FAULT_FAULT_INJECTION_H
#define TESTS_FAULT_FAULT_INJECTION_H

#include <cstddef>
#include <vector>

namespace faultsupport {

// Counts the mallocs and frees of the program's own code from construction to destruction and
// makes one malloc answer null (with errno ENOMEM). One watch at a time.
class MallocWatch {
 public:
  static constexpr size_t kNoFailure = 0;
  // `failAt`: the number, from 1, of the malloc that fails; kNoFailure for none.
  explicit MallocWatch(size_t failAt = kNoFailure);
  ~MallocWatch();
  MallocWatch(const MallocWatch&) = delete;
  MallocWatch& operator=(const MallocWatch&) = delete;

  // The sizes asked for, in order, the failed request included.
  std::vector<size_t> sizes() const;
  // Blocks handed out during the watch and not freed since.
  size_t liveBlocks() const;
  // More requests came than the watch records; its figures are then incomplete.
  bool overflowed() const;
};

// Counts the libpng structures that the program's own code creates and destroys from
// construction to destruction, and can make one of the two constructors answer no structure.
class LibpngWatch {
 public:
  enum class Failure { None, WriteStruct, InfoStruct };
  explicit LibpngWatch(Failure failure = Failure::None);
  ~LibpngWatch();
  LibpngWatch(const LibpngWatch&) = delete;
  LibpngWatch& operator=(const LibpngWatch&) = delete;

  // Structures created during the watch (write and information) and not destroyed since.
  int liveStructures() const;
};

}  // namespace faultsupport

#endif
