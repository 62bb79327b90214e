// complib's own access to the host's service table, and its lock. Not part of complib's API.
#ifndef COMPLIB_HOST_LINK_H
#define COMPLIB_HOST_LINK_H

#include <cstddef>
#include <mutex>
#include <utility>

#include "host_abi.h"

namespace complib {

// The table taken over on the first message, or null before.
const HostServices* boundServices();

// Holds complib's recursive lock while it lives; holds nothing while no lock has been made.
std::unique_lock<std::recursive_mutex> lockLibrary();

// The host's entry `entry`, or null when complib is not bound, when the host's table is too short
// to have that entry (it was built before the entry was appended) or when the host left it null.
template <typename Entry>
Entry hostEntry(Entry HostServices::*entry) {
  const HostServices* services = boundServices();
  if (!services) return nullptr;
  static const HostServices layout{};
  const auto offset = static_cast<size_t>(reinterpret_cast<const char*>(&(layout.*entry)) -
                                          reinterpret_cast<const char*>(&layout));
  if (offset + sizeof(Entry) > services->size) return nullptr;
  return services->*entry;
}

template <typename T>
struct NotDeduced {
  using type = T;
};

// Calls the host's entry and answers what it answers; answers `otherwise` when there is no entry.
template <typename R, typename... Params, typename... Args>
R askHost(R (*HostServices::*entry)(Params...), typename NotDeduced<R>::type otherwise,
          Args&&... args) {
  const auto function = hostEntry(entry);
  return function ? function(std::forward<Args>(args)...) : otherwise;
}

// Calls the host's entry that answers nothing; does nothing when there is no entry.
template <typename... Params, typename... Args>
void tellHost(void (*HostServices::*entry)(Params...), Args&&... args) {
  if (const auto function = hostEntry(entry)) function(std::forward<Args>(args)...);
}

}  // namespace complib

#endif
