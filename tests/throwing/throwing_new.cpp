/*
 * Routes the replaced operators through one allocator that consults a shared state.
 * ThrowingAllocations starts and stops the counting there, and HostSide suspends it through a
 * depth counter, so nested scopes work.
 */
#include "throwing_new.h"

#include <cstdlib>
#include <new>

namespace {

struct State {
  bool counting = false;
  size_t throwAt = 0;
  size_t count = 0;
  bool thrown = false;
  int hostDepth = 0;
  size_t hostScopes = 0;
};
State state;

void* allocate(std::size_t size) {
  // The order matters: the count moves only while counting is on and no host scope is open. With
  // `throwAt` 2, the second allocation throws and the third passes, since equality holds once.
  if (state.counting && state.hostDepth == 0 && ++state.count == state.throwAt) {
    state.thrown = true;
    throw std::bad_alloc();
  }
  // malloc(0) may answer null, which would look like exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocateOrNull(std::size_t size) noexcept {
  // Going through `allocate` keeps the nothrow forms in the same count.
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace throwing {

ThrowingAllocations::ThrowingAllocations(size_t throwAt) {
  // Each object starts again from zero, so numbering is relative to its construction.
  state.counting = true;
  state.throwAt = throwAt;
  state.count = 0;
  state.thrown = false;
}

ThrowingAllocations::~ThrowingAllocations() { state.counting = false; }

bool ThrowingAllocations::thrown() const { return state.thrown; }

HostSide::HostSide() {
  ++state.hostDepth;
  // Never decreased, so `entered` still shows past scopes after they close.
  ++state.hostScopes;
}

HostSide::~HostSide() { --state.hostDepth; }

size_t HostSide::entered() { return state.hostScopes; }

}  // namespace throwing
