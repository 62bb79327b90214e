// A host source that reaches across the seam into complib: this must not build.
#include "host.h"
#include "complib.h"
