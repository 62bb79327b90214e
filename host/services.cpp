// The process's one service table, and the services that are neither values nor files.
#include <algorithm>

#include "host_impl.h"
#include "services.h"

namespace host {

namespace {

void attached(HWNDstruct* window, EXTCompInfo*) {
  currentHost().log("attached", {Host::windowName(window)});
}

// The call context is neither logged nor read, and the answer comes from the settings whatever the
// message is.
int64_t defaultWindowProc(HWNDstruct* window, uint32_t message, uint64_t word1, uint64_t word2,
                          EXTCompInfo*) {
  Host& h = currentHost();
  h.log("defaultWindowProc", {Host::windowName(window), decimal(message), std::to_string(word1),
                              std::to_string(word2)});
  return h.settings().defaultWindowProcAnswer;
}

int64_t resourceLength(int32_t id, int32_t length) {
  Host& h = currentHost();
  h.log("resourceLength", {decimal(id), decimal(length)});
  const auto& limits = h.settings().resourceLengthLimits;
  const auto limit = limits.find(id);
  // A limit can shorten a length but not raise it: with a limit of 255, a length of 300 gives 255
  // and a length of 40 stays 40. The bad count one past the largest is still based on the
  // requested length, so 300 gives 301.
  const int32_t kept = limit == limits.end() ? length : std::min(length, limit->second);
  return answeredCount(h.faults().resourceLength, kept, length);
}

// The entries are matched to the fields of HostServices by position alone. Two of the same
// signature, such as fileClose and fileDestroy, could trade places and still compile.
const HostServices table = {
    sizeof(HostServices),
    attached,
    defaultWindowProc,
    services::valueCreate,
    services::valueFree,
    services::valueTextLength,
    services::valueGetText,
    services::valueGetLong,
    services::valueGetNumber,
    services::valueGetList,
    services::listRelease,
    services::valueSetBinary,
    services::valueSetText,
    services::valueSetMethodList,
    services::calcSet,
    services::calcEvaluate,
    services::pathToPosix,
    services::fileCreate,
    services::fileOpen,
    services::fileLength,
    services::fileRead,
    services::fileClose,
    services::fileDestroy,
    services::fileDelete,
    resourceLength,
};

}  // namespace

const HostServices* serviceTable() { return &table; }

}  // namespace host
