// A complib source that reaches across the seam into the host: this must not build.
#include "complib.h"
#include "host.h"
