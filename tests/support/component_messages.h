// The message numbers that a host sends to a component's entry point, as the tests send them.
#ifndef TESTSUPPORT_COMPONENT_MESSAGES_H
#define TESTSUPPORT_COMPONENT_MESSAGES_H

#include <cstdint>

namespace message {

constexpr int64_t kLibraryInfo = 0x10000;
constexpr int64_t kConnect = 0x90000;
constexpr int64_t kDisconnect = 0xA0000;
constexpr int64_t kStaticMethodCall = 0xC0000;
constexpr int64_t kMemoryDeletion = 0xD0000;
constexpr int64_t k310000 = 0x310000;
constexpr int64_t kMethodTable = 0x360000;

// What the component answers to connect.
constexpr int32_t kConnectFlags = 525;

}  // namespace message

#endif
