// The entry point: complib bound first on every message, the six numbers that the component
// answers itself, and every other number left to complib's default handler with its low 32 bits.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "component_host.h"
#include "temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

class EntryPoint : public ComponentTest {
 protected:
  // A call of static method 0 that would write `out` if a static method ran.
  void addFileParameters(host::Call& call, const std::string& out) {
    call.param(host::textUtf8("entry point")).param(host::textUtf8(out));
  }
};

TEST_F(EntryPoint, EveryMessageBindsFirstAndOnce) {
  const std::string out = work.path() + "/bound.png";
  const int64_t messages[] = {message::kLibraryInfo,     message::kConnect,
                              message::kDisconnect,      message::kStaticMethodCall,
                              message::k310000,          message::kMethodTable,
                              message::kMemoryDeletion,  0x42,
                              0x1000C0000,               -1};
  host::Call call(host, 0);
  addFileParameters(call, out);
  for (const int64_t number : messages) {
    host.clearEvents();
    send(number, call);
    ASSERT_FALSE(host.events().empty()) << std::hex << number;
    EXPECT_EQ(host.events().front().name, "attached") << std::hex << number;
    EXPECT_EQ(host.countEvents("attached"), 1u) << std::hex << number;
  }
  EXPECT_TRUE(testsupport::fileExists(out));  // the static method call did run among them
  send(message::kMemoryDeletion, call);
}

// The window handle is passed on, never read: the binding of every message and the host's default
// window procedure get the very handle that came with the message. The host's handles are opaque
// to the component, so the address of any object stands for one.
TEST_F(EntryPoint, TheWindowHandleReachesTheBindingAndTheDefaultProcedureUnchanged) {
  const int64_t messages[] = {message::kLibraryInfo,      message::kConnect,
                              message::kDisconnect,       message::kStaticMethodCall,
                              message::k310000,           message::kMethodTable,
                              message::kMemoryDeletion,   0x42};
  char windows[2];
  host::Call call(host, 0);
  for (char& w : windows) {
    HWNDstruct* window = reinterpret_cast<HWNDstruct*>(&w);
    const std::string name = host::Host::windowName(window);
    for (const int64_t number : messages) {
      host.clearEvents();
      QRWndProc(window, number, 5, 6, call.info());
      EXPECT_EQ(argsOf("attached"), std::vector<Strings>{{name}}) << std::hex << number;
    }
    EXPECT_EQ(argsOf("defaultWindowProc"), (std::vector<Strings>{{name, "66", "5", "6"}}));
  }
  EXPECT_EQ(host.liveBundleValues(), 0);
}

TEST_F(EntryPoint, LibraryInfoAnswersZeroAndLeavesTheNameInOneResultRecord) {
  host::Call call(host, 0);
  EXPECT_EQ(send(message::kLibraryInfo, call), 0);
  const std::vector<const tag_EXTParamInfo*> added = call.addedRecords();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->number, 0);
  const host::Value& name = host.valueOf(added[0]->value);
  EXPECT_EQ(name.kind, host::ValueKind::Character);
  EXPECT_EQ(name.text, toHost(kLibraryName));
  EXPECT_EQ(host.countEvents("defaultWindowProc"), 0u);
  send(message::kMemoryDeletion, call);
}

TEST_F(EntryPoint, MethodTableAnswersOneWithBothMethodsInTableOrder) {
  struct Row {
    int32_t id;
    const char* name;
  };
  const Row expected[] = {{0, kFileMethodName}, {1, kFieldMethodName}};

  host::Call call(host, 0);
  EXPECT_EQ(send(message::kMethodTable, call), 1);
  const std::vector<const tag_EXTParamInfo*> added = call.addedRecords();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->number, 0);
  const host::Value& list = host.valueOf(added[0]->value);
  EXPECT_EQ(list.kind, host::ValueKind::List);
  ASSERT_EQ(list.rows.size(), 2u);
  for (size_t i = 0; i < list.rows.size(); ++i) {
    const host::ListRow& row = list.rows[i];
    EXPECT_EQ(row.id, expected[i].id) << i;
    EXPECT_EQ(row.name, toHost(expected[i].name)) << i;
    EXPECT_EQ(row.returnType, 0) << i;
    EXPECT_EQ(row.paramCount, 0) << i;
    EXPECT_EQ(row.flags, 0) << i;
    EXPECT_EQ(row.extendedFlags, 0) << i;
  }
  EXPECT_EQ(host.countEvents("defaultWindowProc"), 0u);
  send(message::kMemoryDeletion, call);
}

TEST_F(EntryPoint, ConnectDisconnectAnd310000AnswerFixedNumbersAndDoNothingElse) {
  struct Fixed {
    int64_t number;
    int32_t answer;
  };
  const Fixed table[] = {{message::kConnect, message::kConnectFlags},
                         {message::kDisconnect, 1},
                         {message::k310000, 1}};
  const std::string out = work.path() + "/fixed.png";
  host::Call call(host, 0);
  addFileParameters(call, out);
  for (const Fixed& f : table) {
    for (int time = 1; time <= 2; ++time) {
      host.clearEvents();
      EXPECT_EQ(send(f.number, call), f.answer) << std::hex << f.number << " time " << time;
      EXPECT_EQ(eventNames(), Strings{"attached"}) << std::hex << f.number;
    }
  }
  EXPECT_TRUE(call.addedRecords().empty());
  EXPECT_EQ(host.liveBundleValues(), 0);
  EXPECT_FALSE(testsupport::fileExists(out));
}

TEST_F(EntryPoint, MemoryDeletionFreesWhatEarlierAnswersLeftAndAnswersOne) {
  host::Call call(host, 0);
  addFileParameters(call, work.path() + "/deleted.png");
  EXPECT_EQ(send(message::kLibraryInfo, call), 0);
  EXPECT_EQ(send(message::kMethodTable, call), 1);
  EXPECT_EQ(send(message::kStaticMethodCall, call), 1);
  const std::vector<const tag_EXTParamInfo*> added = call.addedRecords();
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(host.liveBundleValues(), 3);
  Strings names;
  for (const tag_EXTParamInfo* record : added) names.push_back(host.valueName(record->value));

  host.clearEvents();
  EXPECT_EQ(send(message::kMemoryDeletion, call), 1);
  EXPECT_TRUE(call.addedRecords().empty());
  EXPECT_EQ(host.liveBundleValues(), 0);
  std::vector<Strings> freed;
  for (const std::string& name : names) freed.push_back({name});
  EXPECT_EQ(argsOf("valueFree"), freed);
  EXPECT_EQ(host.countEvents("defaultWindowProc"), 0u);
  EXPECT_EQ(call.record(2)->next, nullptr);  // the host's records stay, without the added ones
  EXPECT_EQ(call.paramValue(1).text, U"entry point");

  EXPECT_EQ(send(message::kMemoryDeletion, call), 1);  // nothing left: still 1
}

// Below 0x10000 a number reaches the host's default window procedure with both words as they
// came, and of its 64-bit answer the low 32 bits come back.
TEST_F(EntryPoint, NumbersBelow0x10000ReachTheHostsDefaultWindowProcedure) {
  struct Forwarded {
    int64_t number;
    uint64_t word1, word2;
    int64_t hostAnswer;
    int32_t answer;
  };
  const uint64_t all = std::numeric_limits<uint64_t>::max();
  const Forwarded table[] = {
      {0x42, 5, 6, 77, 77},
      {0, 0, 0, 0x1234567890, 0x34567890},
      {0xFFFF, all, uint64_t{1} << 63, -2, -2},
      {0x1, 0x100000000, 3, 0xFFFFFFFF, -1},
      {0x2, 0, all, 0x100000000, 0},
      {0x3, 9, 0, std::numeric_limits<int64_t>::min() + 5, 5},
  };
  host::Call call(host, 0);
  for (const Forwarded& f : table) {
    host.settings().defaultWindowProcAnswer = f.hostAnswer;
    host.clearEvents();
    EXPECT_EQ(send(f.number, call, f.word1, f.word2), f.answer) << f.number;
    EXPECT_EQ(argsOf("defaultWindowProc"),
              (std::vector<Strings>{{"null", std::to_string(f.number), std::to_string(f.word1),
                                     std::to_string(f.word2)}}))
        << f.number;
  }
}

// Only an exact 64-bit match is handled: with a high bit set, or negative, a number goes to the
// default handler as its low 32 bits, and no static method runs.
TEST_F(EntryPoint, HighBitsAndNegativeNumbersGoToTheDefaultHandler) {
  struct Unhandled {
    int64_t number;
    const char* reachesHostAs;  // the message the host's default window procedure gets, or null
    int32_t answer;
  };
  const int64_t high = int64_t{1} << 32;
  const int64_t negative = std::numeric_limits<int64_t>::min();
  const Unhandled table[] = {
      {high | message::kStaticMethodCall, nullptr, 0},
      {negative | message::kStaticMethodCall, nullptr, 0},
      {high | message::kLibraryInfo, nullptr, 0},
      {high | message::kConnect, nullptr, 0},
      {high | message::kDisconnect, nullptr, 0},
      {high | message::k310000, nullptr, 0},
      {high | message::kMethodTable, nullptr, 0},
      {-1, nullptr, 0},
      {-message::kStaticMethodCall, nullptr, 0},
      {high | 0x42, "66", 41},
      {negative | 0x42, "66", 41},
  };
  host.settings().defaultWindowProcAnswer = 41;
  const std::string out = work.path() + "/unhandled.png";
  host::Call call(host, 0);
  addFileParameters(call, out);
  for (const Unhandled& u : table) {
    host.clearEvents();
    EXPECT_EQ(send(u.number, call), u.answer) << std::hex << u.number;
    const std::vector<Strings> forwarded =
        u.reachesHostAs ? std::vector<Strings>{{"null", u.reachesHostAs, "0", "0"}}
                        : std::vector<Strings>{};
    EXPECT_EQ(argsOf("defaultWindowProc"), forwarded) << std::hex << u.number;
    EXPECT_EQ(host.countEvents("valueCreate"), 0u) << std::hex << u.number;
    EXPECT_EQ(host.countEvents("valueGetText"), 0u) << std::hex << u.number;
  }
  EXPECT_TRUE(call.addedRecords().empty());
  EXPECT_FALSE(testsupport::fileExists(out));
}

// The memory deletion number with a high bit set reaches the default handler as 0xD0000, which
// then frees the records of earlier answers.
TEST_F(EntryPoint, TheDefaultHandlerGetsTheLow32BitsOfTheNumber) {
  host::Call call(host, 0);
  EXPECT_EQ(send(message::kLibraryInfo, call), 0);
  ASSERT_EQ(host.liveBundleValues(), 1);
  EXPECT_EQ(send((int64_t{7} << 32) | message::kMemoryDeletion, call), 1);
  EXPECT_EQ(host.liveBundleValues(), 0);
  EXPECT_TRUE(call.addedRecords().empty());
}

}  // namespace
