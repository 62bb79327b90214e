// The QR code component: entry point, static method call, the two static methods, the
// parameter rules and encode step, the PNG writer, the parameter readers, path conversion and
// value conversions, in the order in which a call's work happens.
#include "QR.h"
