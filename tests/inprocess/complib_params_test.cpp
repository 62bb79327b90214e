// A call's parameter list through complib: reading the host's records, appending results and the
// memory deletion message that frees them, and complib's default handler.
#include <string>
#include <vector>

#include "bound_host.h"

namespace {

using Strings = std::vector<std::string>;

// Exercises the linked list of parameter records that a call carries: the records the host put
// there, those complib appends as results, and their removal by the memory deletion message.
// Counting and looking up pass over the appended records, even when these bear a number that a
// host's record has too. A test that appends records sends the deletion message before it ends,
// since that is what frees them and their values. The last tests turn to the default handler,
// which passes some message numbers to the host, and to binding more than once.
class CallParameters : public BoundHostTest {};

TEST_F(CallParameters, ACallWithoutRecordsHasIdZeroAndNoParameters) {
  // The id 5 has no record to travel in. ECOgetId reads the id from the records, so it answers 0
  // here.
  host::Call none(host, 5);
  EXPECT_EQ(ECOgetId(none.info()), 0);
  EXPECT_EQ(ECOgetParamCount(none.info()), 0);
  EXPECT_EQ(ECOfindParamNum(none.info(), 0), nullptr);
  EXPECT_EQ(ECOfindParamNum(none.info(), 1), nullptr);
}

TEST_F(CallParameters, CountAndLookUpSeeOnlyTheHostsRecords) {
  host::Call call(host, 7);
  call.param(host::integer(1)).paramWithoutValue();
  EXTfldval result, third;
  ECOaddParam(call.info(), &result, 0, 0, 0, 0, 0);  // the component's records, numbered 0 and 3,
  ECOaddParam(call.info(), &third, 0, 0, 0, 3, 0);   // before the host's third record
  // The list now reads 1, 2, 0, 3, 3. A lookup of 3 that took the first match would find the
  // component's record.
  call.param(host::integer(3));

  EXPECT_EQ(ECOgetId(call.info()), 7);
  EXPECT_EQ(ECOgetParamCount(call.info()), 3);
  struct LookUp {
    int32_t n;
    const tag_EXTParamInfo* found;
  };
  // The numbers -255 and 257 have the same low byte as 1, so a comparison of only that byte would
  // wrongly find the first record.
  for (const LookUp& l : {LookUp{1 - 256, nullptr}, LookUp{0, nullptr}, LookUp{1, call.record(1)},
                          LookUp{2, call.record(2)}, LookUp{3, call.record(3)},
                          LookUp{4, nullptr}, LookUp{256 + 1, nullptr}}) {
    EXPECT_EQ(ECOfindParamNum(call.info(), l.n), l.found) << l.n;
  }
  // A record without a value is still counted and found, so a caller has to check value before
  // using it.
  EXPECT_EQ(ECOfindParamNum(call.info(), 2)->value, nullptr);

  ECOsetParameterChanged(call.info(), 2);
  EXPECT_EQ(call.record(1)->changed, 0);
  EXPECT_EQ(call.record(2)->changed, 1);
  EXPECT_EQ(WNDdefWindowProc(nullptr, kMemoryDeletionMessage, 0, 0, call.info()), 1);
}

TEST_F(CallParameters, CountingStopsAtTheFirstGapInTheNumbers) {
  // Built by hand to get a gap in the numbers, and from last to first because each record points
  // to the next.
  tag_EXTParamInfo fourth{0, nullptr, 4, 0, 0, 0, 0, 0, nullptr};
  tag_EXTParamInfo second{0, nullptr, 2, 0, 0, 0, 0, 0, &fourth};
  tag_EXTParamInfo first{9, nullptr, 1, 0, 0, 0, 0, 0, &second};
  EXTCompInfo call{host.services(), nullptr, nullptr, &first};
  EXPECT_EQ(ECOgetId(&call), 9);
  // The numbers are 1, 2 and 4. Counting finds 1 and 2, misses 3 and answers 2, although a lookup
  // still reaches 4.
  EXPECT_EQ(ECOgetParamCount(&call), 2);
  EXPECT_EQ(ECOfindParamNum(&call, 4), &fourth);
  EXPECT_EQ(ECOfindParamNum(&call, 3), nullptr);
}

TEST_F(CallParameters, AddedRecordsGoAtTheEndAndTheDeletionMessageFreesThem) {
  host::Call call(host, 1);
  call.param(host::textUtf8("one")).param(host::textUtf8("two"));
  EXTfldval first, second;
  // The names are taken now because the values are gone by the time the log is compared.
  const std::string addedNames[] = {host.valueName(first.value()), host.valueName(second.value())};
  tag_EXTParamInfo* a = ECOaddParam(call.info(), &first, 11, 12, 13, 0, 14);
  tag_EXTParamInfo* b = ECOaddParam(call.info(), &second, 0, 0, 0, 0, 0);

  // The value passes from the handle to the record. If the handle still owned it, its destructor
  // would free the value a second time after the deletion message.
  EXPECT_FALSE(first.ownsValue());
  EXPECT_EQ(a->value, first.value());
  EXPECT_EQ(call.addedRecords(), (std::vector<const tag_EXTParamInfo*>{a, b}));
  EXPECT_EQ(call.record(2)->next, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ((std::vector<int>{a->id, a->flag1, a->flag2, a->number, a->extra, a->addedByComponent}),
            (std::vector<int>{11, 12, 13, 0, 14, 1}));
  // Both values are alive and nothing has been freed: appending hands over the handle's own value.
  EXPECT_EQ(host.liveBundleValues(), 2);
  EXPECT_EQ(host.countEvents("valueFree"), 0u);

  // The message unlinks the added records, so that the host's second record ends the list again,
  // and frees their values in list order. The host's own records and values stay.
  EXPECT_EQ(WNDdefWindowProc(nullptr, kMemoryDeletionMessage, 0, 0, call.info()), 1);
  EXPECT_TRUE(call.addedRecords().empty());
  EXPECT_EQ(call.record(2)->next, nullptr);
  EXPECT_EQ(ECOgetParamCount(call.info()), 2);
  EXPECT_EQ(host.liveBundleValues(), 0);
  EXPECT_EQ(argsOf("valueFree"), (std::vector<Strings>{{addedNames[0]}, {addedNames[1]}}));
  EXPECT_EQ(call.paramValue(1).text, U"one");
  EXPECT_EQ(call.paramValue(2).text, U"two");
  // complib deals with this message itself and does not pass it on.
  EXPECT_EQ(host.countEvents("defaultWindowProc"), 0u);
}

// One message and what should come of it: answer is the host's own answer where the message
// reaches it, and 0 where it does not.
struct DefaultMessage {
  uint32_t message;
  uint64_t word1, word2;
  int64_t answer;
  bool reachesHost;
};

TEST_F(CallParameters, TheDefaultHandlerPassesNumbersBelow0x10000ToTheHost) {
  // This answer needs more than 32 bits, so it would come back changed if it were narrowed on the
  // way.
  host.settings().defaultWindowProcAnswer = 0x1234567890;
  host::Call call(host, 0);
  // 0xFFFF is the last number passed on and 0x10000 the first held back. The all-ones word in the
  // second row shows that 64 bits get through.
  const std::vector<DefaultMessage> table = {
      {0, 0, 0, 0x1234567890, true},
      {0x42, 0xFFFFFFFFFFFFFFFF, 7, 0x1234567890, true},
      {0xFFFF, 1, 2, 0x1234567890, true},
      {0x10000, 1, 2, 0, false},
      {0xC0000, 1, 2, 0, false},
      {0xFFFFFFFF, 1, 2, 0, false},
  };
  for (const DefaultMessage& m : table) {
    host.clearEvents();
    EXPECT_EQ(WNDdefWindowProc(nullptr, m.message, m.word1, m.word2, call.info()), m.answer)
        << std::hex << m.message;
    // The log writes the null window as "null" and the numbers in decimal, so 0xFFFF is expected
    // as "65535".
    const std::vector<Strings> expected =
        m.reachesHost ? std::vector<Strings>{{"null", std::to_string(m.message),
                                              std::to_string(m.word1), std::to_string(m.word2)}}
                      : std::vector<Strings>{};
    EXPECT_EQ(argsOf("defaultWindowProc"), expected) << std::hex << m.message;
  }
}

TEST_F(CallParameters, EveryBindingTellsTheHost) {
  host::Call call(host, 0);
  EXPECT_TRUE(ECOsetupCallbacks(nullptr, call.info()));
  EXPECT_TRUE(ECOsetupCallbacks(nullptr, call.info()));
  // The fixture's own binding was cleared from the log, so the two entries belong to the two calls
  // above: a repeated binding is not skipped.
  EXPECT_EQ(eventNames(), (Strings{"attached", "attached"}));
}

}  // namespace
