// The host's service table with every service run as the host's side of the program
// (throwing::HostSide): complib, bound to it, reaches the real host, whose own allocations
// neither throw nor count.
#ifndef TESTS_THROWING_HOST_SIDE_SERVICES_H
#define TESTS_THROWING_HOST_SIDE_SERVICES_H

#include "host_abi.h"

namespace throwing {

// A table of the process's lifetime that calls the entries of `host`, which must outlive it.
const HostServices* hostSideServices(const HostServices* host);

}  // namespace throwing

#endif
