// A component source that reaches past complib into the host: this must not build.
#include "QR.h"
#include "host.h"
