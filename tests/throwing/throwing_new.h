// The program's own global operator new and delete, which can make allocations throw
// std::bad_alloc one at a time. libstdc++'s allocations (std::string, std::vector, new) all come
// here, also those that the link-time wrap of malloc never sees. The blocks are taken with malloc
// and given back with free, so that AddressSanitizer and LeakSanitizer still watch them.
#ifndef TESTS_THROWING_THROWING_NEW_H
#define TESTS_THROWING_THROWING_NEW_H

#include <cstddef>

namespace throwing {

// Counts the allocations of the code that runs from construction to destruction, except those
// made inside a HostSide scope, and makes allocation number `throwAt` (from 1) throw
// std::bad_alloc (the nothrow forms answer null instead). One at a time.
class ThrowingAllocations {
 public:
  explicit ThrowingAllocations(size_t throwAt);
  ~ThrowingAllocations();
  ThrowingAllocations(const ThrowingAllocations&) = delete;
  ThrowingAllocations& operator=(const ThrowingAllocations&) = delete;

  // Whether the allocation that throws was reached.
  bool thrown() const;
};

// Marks the host's side of the program for the object's life: a host allocation never throws
// into the bundle, whose code the count is about, and is not counted. Scopes nest.
class HostSide {
 public:
  HostSide();
  ~HostSide();
  HostSide(const HostSide&) = delete;
  HostSide& operator=(const HostSide&) = delete;

  // The number of HostSide scopes entered so far in the process.
  static size_t entered();
};

}  // namespace throwing

#endif
