// What the benchmarks share: the folder they write into and the texts they encode.
#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

#include <cstdint>
#include <string>

namespace benchsupport {

// A folder of the process's own under /tmp, removed with what it holds when the process ends.
const std::string& folder();

// `count` printable bytes that vary, so that a symbol is not one repeated pattern: byte i is
// 33 + (7 i mod 94).
std::string textOfBytes(int64_t count);

}  // namespace benchsupport

#endif
