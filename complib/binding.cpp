// complib's start, binding and stop: the instance record, the lock and the host's service table.
#include <memory>
#include <mutex>

#include "complib.h"
#include "host_link.h"

HINSTANCEstruct* gInstLib = nullptr;

namespace {

// Set up empty by the static initialisers; filled by an initialiser.
HINSTANCEstruct instanceRecord;
// Unset until an initialiser or the first message creates it.
std::unique_ptr<std::recursive_mutex> libraryLock;
const HostServices* services = nullptr;

int initialise(const PlatformBundle* bundle, bool dataAccess) {
  libraryLock = std::make_unique<std::recursive_mutex>();
  const auto hold = complib::lockLibrary();
  instanceRecord.bundleFolder = bundle && bundle->folder ? bundle->folder : "";
  instanceRecord.executablePath = bundle && bundle->executable ? bundle->executable : "";
  instanceRecord.dataAccess = dataAccess;
  gInstLib = &instanceRecord;
  return 0;
}

}  // namespace

namespace complib {

const HostServices* boundServices() { return services; }

std::unique_lock<std::recursive_mutex> lockLibrary() {
  return libraryLock ? std::unique_lock<std::recursive_mutex>(*libraryLock)
                     : std::unique_lock<std::recursive_mutex>();
}

}  // namespace complib

int __ExtInitialize(const PlatformBundle* bundle) { return initialise(bundle, false); }

int __ExtDAMInitialize(const PlatformBundle* bundle) { return initialise(bundle, true); }

void __ExtTerminate(void) { gInstLib = nullptr; }

bool ECOsetupCallbacks(HWNDstruct* window, EXTCompInfo* call, HINSTANCEstruct*) {
  if (!services) {
    if (!call || !call->services) return false;
    libraryLock = std::make_unique<std::recursive_mutex>();
    services = call->services;
  }
  complib::tellHost(&HostServices::attached, window, call);
  return true;
}
