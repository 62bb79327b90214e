/*
 * Builds a service table whose replaced entries open a HostSide scope and then call the same entry
 * of the original table. Allocations made during such a call are therefore neither counted nor
 * made to throw.
 */
#include "host_side_services.h"

#include "throwing_new.h"

namespace throwing {

namespace {

// The wrappers are static and carry no object, so they find the original table here. It must be
// set before one is called.
const HostServices* hostTable = nullptr;

// Calls one entry of the host's table inside a HostSide scope.
template <auto kEntry>
struct OnHostSide;

// Recovers the result and parameter types from the member pointer, so that `call` has the entry's
// own signature and fits in the table.
template <typename Result, typename... Args, Result (*HostServices::*kEntry)(Args...)>
struct OnHostSide<kEntry> {
  static Result call(Args... args) {
    // Lives until the service has returned.
    const HostSide side;
    return (hostTable->*kEntry)(args...);
  }
};

}  // namespace

const HostServices* hostSideServices(const HostServices* host) {
  // One table serves the process: a later call redirects pointers already handed out to the new
  // host.
  static HostServices table;
  hostTable = host;
  // Members not replaced below keep the host's values, so a service added to HostServices needs
  // its own line to run in the scope.
  table = *host;
  table.attached = OnHostSide<&HostServices::attached>::call;
  table.defaultWindowProc = OnHostSide<&HostServices::defaultWindowProc>::call;
  table.valueCreate = OnHostSide<&HostServices::valueCreate>::call;
  table.valueFree = OnHostSide<&HostServices::valueFree>::call;
  table.valueTextLength = OnHostSide<&HostServices::valueTextLength>::call;
  table.valueGetText = OnHostSide<&HostServices::valueGetText>::call;
  table.valueGetLong = OnHostSide<&HostServices::valueGetLong>::call;
  table.valueGetNumber = OnHostSide<&HostServices::valueGetNumber>::call;
  table.valueGetList = OnHostSide<&HostServices::valueGetList>::call;
  table.listRelease = OnHostSide<&HostServices::listRelease>::call;
  table.valueSetBinary = OnHostSide<&HostServices::valueSetBinary>::call;
  table.valueSetText = OnHostSide<&HostServices::valueSetText>::call;
  table.valueSetMethodList = OnHostSide<&HostServices::valueSetMethodList>::call;
  table.calcSet = OnHostSide<&HostServices::calcSet>::call;
  table.calcEvaluate = OnHostSide<&HostServices::calcEvaluate>::call;
  table.pathToPosix = OnHostSide<&HostServices::pathToPosix>::call;
  table.fileCreate = OnHostSide<&HostServices::fileCreate>::call;
  table.fileOpen = OnHostSide<&HostServices::fileOpen>::call;
  table.fileLength = OnHostSide<&HostServices::fileLength>::call;
  table.fileRead = OnHostSide<&HostServices::fileRead>::call;
  table.fileClose = OnHostSide<&HostServices::fileClose>::call;
  table.fileDestroy = OnHostSide<&HostServices::fileDestroy>::call;
  table.fileDelete = OnHostSide<&HostServices::fileDelete>::call;
  table.resourceLength = OnHostSide<&HostServices::resourceLength>::call;
  return &table;
}

}  // namespace throwing
