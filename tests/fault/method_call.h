// One static method call made as the host makes it, for the fault tests: message 0xC0000 through
// the component's entry point, watched for allocations, libpng structures, standard error, file
// descriptors and the host's file services, then the memory deletion message. The outcome holds
// what a test compares, and the checks that every faulty call must pass.
#ifndef TESTS_FAULT_METHOD_CALL_H
#define TESTS_FAULT_METHOD_CALL_H

#include <cstdint>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "host.h"

namespace faultsupport {

constexpr int32_t kFileMethod = 0;
constexpr int32_t kFieldMethod = 1;

struct MethodCall {
  int32_t methodId = kFileMethod;
  std::vector<host::Value> params;  // parameters 1, 2, ... in order
  size_t failingMalloc = MallocWatch::kNoFailure;
  LibpngWatch::Failure libpngFailure = LibpngWatch::Failure::None;
};

struct MethodOutcome {
  int32_t answer = -1;          // the entry point's answer to the static method call
  bool reportedTrue = false;    // the method handed a result to the host
  std::string errors;           // what the call wrote to standard error
  int descriptorsLeftOpen = 0;  // descriptors open after the call less those before it
  std::vector<size_t> mallocSizes;
  size_t liveBlocks = 0;  // the component's blocks that the call left allocated
  bool mallocOverflow = false;
  int liveLibpngStructures = 0;
  std::vector<std::string> fileServices;  // the host's file services called, in order
  host::Value target;                     // parameter 2 once the call is over
  bool targetChanged = false;             // parameter 2 marked changed
  int64_t liveBundleValues = -1;          // after the memory deletion message
  int64_t liveFiles = -1;
};

// Makes the call on the host, to which complib must already be bound.
MethodOutcome callStaticMethod(host::Host& host, const MethodCall& call);

// The call answered, released every allocation, libpng structure, descriptor, host value and
// file object it took.
void expectNothingLeft(const MethodOutcome& outcome);

// Parameter 2 is `before` and not marked changed; or, when `stored`, it holds the complete PNG
// image of a QR Code symbol of `text` under field type 28 and subtype 255 and is marked changed.
void expectTarget(const MethodOutcome& outcome, const host::Value& before, bool stored,
                  const std::string& text);

}  // namespace faultsupport

#endif
