// complib's value handles against the stand-in host: who owns what, and what passes to the host.
#include <memory>
#include <string>
#include <vector>

#include "bound_host.h"

namespace {

using Strings = std::vector<std::string>;

// Checks the handles that complib puts around values kept by the host. A handle made without a
// value owns a new one and has the host free it on destruction, while a handle around a
// parameter's value only borrows it. The tests compare the host's count of live values and its
// event log with that rule, and follow text, numbers, lists, binary data and calculations through
// the handles. A successful evaluation changes both what the result handle refers to and whether
// it owns it, so names needed later are taken beforehand.
std::u32string textOf(const strxxx& s) { return std::u32string(s.cString(), s.cString() + s.length()); }

class ValueHandles : public BoundHostTest {};

TEST_F(ValueHandles, AnOwningHandleHasTheHostFreeItsValueAndABorrowingOneNever) {
  host::Call call(host, 0);
  call.param(host::textUtf8("kept"));
  fldval* borrowed = call.record(1)->value;
  std::string ownedName;
  {
    // The inner scope makes both destructors run before the log is read.
    EXTfldval owning;
    EXTfldval borrowing(borrowed);
    EXPECT_TRUE(owning.ownsValue());
    EXPECT_FALSE(borrowing.ownsValue());
    // The handle that borrows adds nothing to the count: the 1 is the value that owning made.
    EXPECT_EQ(host.liveBundleValues(), 1);
    // Taken while the value is alive, as the host frees it at the end of this scope.
    ownedName = host.valueName(owning.value());
  }
  EXPECT_EQ(host.liveBundleValues(), 0);
  EXPECT_EQ(argsOf("valueFree"), std::vector<Strings>{{ownedName}});
  EXPECT_EQ(call.paramValue(1).text, U"kept");
}

TEST_F(ValueHandles, CountedTextPassesTheHostsCountAndFlagStraightThrough) {
  host::Call call(host, 0);
  call.param(host::textUtf8("hello"));
  EXTfldval value(call.record(1)->value);
  // The filler shows exactly what is written: the fourth place still holds 0x55, so no terminator
  // follows the three characters.
  std::vector<qchar> buffer(8, 0x55);
  int32_t count = 42;
  value.getChar(3, buffer.data(), count, true);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::vector<qchar>(buffer.begin(), buffer.begin() + 4),
            (std::vector<qchar>{'h', 'e', 'l', 0x55}));
  EXPECT_EQ(argsOf("valueGetText").back(), (Strings{"3", "1"}));

  // With this fault the host does not set the count, and complib does not set one in its place.
  // The caller's 42 remains, so code that relies on the count has to give it a known value first.
  host.faults().textLeavesCountUntouched = true;
  count = 42;
  value.getChar(5, buffer.data(), count, false);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(argsOf("valueGetText").back(), (Strings{"5", "0"}));
}

TEST_F(ValueHandles, WholeTextComesInAStringThatComplibHolds) {
  host::Call call(host, 0);
  const std::u32string long1000(1000, U'\x4E2D');
  call.param(host::text(long1000)).param(host::empty()).param(host::integer(-17));
  // The reference is used after the temporary handle has gone, so the text must not be stored in
  // the handle. With 1000 characters it also goes beyond what a str255 holds.
  strxxx& whole = EXTfldval(call.record(1)->value).getChar(false);
  EXPECT_EQ(textOf(whole), long1000);
  EXPECT_EQ(whole.cString()[1000], 0u);
  EXPECT_EQ(EXTfldval(call.record(2)->value).getChar(false).length(), 0);
  EXPECT_EQ(textOf(EXTfldval(call.record(3)->value).getChar(true)), U"-17");
  // For the whole text the host is asked for just as many characters as there are: "-17" has 3.
  EXPECT_EQ(argsOf("valueGetText").back(), (Strings{"3", "1"}));

  // The form that fills a given str255 keeps to its limit and drops the other 745 characters.
  str255 cut;
  EXTfldval(call.record(1)->value).getChar(cut, false);
  EXPECT_EQ(textOf(cut), long1000.substr(0, 255));
}

TEST_F(ValueHandles, NumbersListsAndBinaryGoThroughTheHost) {
  host::Call call(host, 0);
  host::Value list;
  list.kind = host::ValueKind::List;
  call.param(host::number(2.5)).param(host::empty()).param(list).param(host::integer(-5));

  double number = 7;
  EXTfldval(call.record(1)->value).getNum(number, 255);
  EXPECT_EQ(number, 2.5);
  // Set again so that an untouched number can be told from the 2.5 read before.
  number = 7;
  EXTfldval(call.record(2)->value).getNum(number, 3);
  EXPECT_EQ(number, 7);  // the host leaves it untouched
  EXPECT_EQ(argsOf("valueGetNumber"), (std::vector<Strings>{{"255"}, {"3"}}));
  EXPECT_EQ(EXTfldval(call.record(4)->value).getLong(), -5);

  // The caller owns the list handle. Deleting it, here by reset(), is what has the host release
  // the list.
  std::unique_ptr<EXTqlist> handle(EXTfldval(call.record(3)->value).getList(true));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(host.liveLists(), 1);
  handle.reset();
  EXPECT_EQ(host.liveLists(), 0);
  // A value that is no list gives null. The host is still asked, as the log shows, but there is
  // nothing to release, so the releases stay at one.
  EXPECT_EQ(EXTfldval(call.record(1)->value).getList(false), nullptr);
  EXPECT_EQ(argsOf("valueGetList"), (std::vector<Strings>{{"1"}, {"0"}}));
  EXPECT_EQ(host.countEvents("listRelease"), 1u);

  const uint8_t bytes[] = {0x89, 'P', 'N', 'G', 0};
  // The bytes go by their count, so the zero at the end is stored too. The value was empty before
  // and takes on the new kind.
  EXTfldval(call.record(2)->value).setBinary(28, bytes, 5, 255);
  const host::Value& stored = call.paramValue(2);
  EXPECT_EQ(stored.kind, host::ValueKind::Binary);
  EXPECT_EQ(stored.bytes, std::vector<uint8_t>(bytes, bytes + 5));
  EXPECT_EQ(stored.fieldType, 28);
  EXPECT_EQ(stored.subtype, 255);
}

TEST_F(ValueHandles, AnEvaluatedCalculationLeavesTheResultReferringUnownedToTheAnswer) {
  // This is the text that the host answers for the calculation below.
  host.settings().libraryPath = U"/u/app/main.lbs";
  str255 calculation;
  // 17 is the length of the calculation in bytes: 7 for "$clib()", 1 for the dot and 9 for
  // "$pathname".
  calculation.setUtf8("$clib().$pathname", 17);
  host::Call call(host, 1);
  locptype* locals = call.info()->locals;
  const std::string localsName = host.localsName(locals);
  ASSERT_NE(localsName, "null");
  std::string resultOwnName, answerName;
  {
    EXTfldval calc;
    EXTfldval result;
    // The evaluation frees this value, so its name has to be noted before.
    resultOwnName = host.valueName(result.value());
    int32_t out1 = -1, out2 = -1;
    calc.setCalculation(locals, 1, calculation.cString(), calculation.length(), &out1, &out2);
    EXPECT_EQ(argsOf("calcSet"), (std::vector<Strings>{{"$clib().$pathname", "1", localsName}}));

    ASSERT_TRUE(calc.evalCalculation(result, locals, nullptr, true));
    EXPECT_FALSE(result.ownsValue());
    // The result lets go of its own value at once and then refers to the answer without owning it.
    // If it kept ownership, its destructor would free a value that is not its own.
    EXPECT_EQ(argsOf("valueFree"), std::vector<Strings>{{resultOwnName}});
    EXPECT_EQ(textOf(result.getChar(false)), U"/u/app/main.lbs");
    answerName = host.valueName(result.value());
  }
  EXPECT_EQ(host.liveBundleValues(), 0);
  // At the end of the scope the handles free only what they own, and the answer is not among that.
  for (const Strings& freed : argsOf("valueFree")) EXPECT_NE(freed[0], answerName);
  EXPECT_EQ(argsOf("calcEvaluate"),
            (std::vector<Strings>{{"$clib().$pathname", "1", localsName}}));
}

// With fault set, the host is made to fail on a calculation it can do. Without it, the calculation
// itself is one the host does not answer.
struct FailedEvaluation {
  const char* calculation;
  bool fault;
};

TEST_F(ValueHandles, AFailedEvaluationLeavesTheResultAsItWas) {
  for (const FailedEvaluation& f : {FailedEvaluation{"$clib().$pathname", true},
                                    FailedEvaluation{"$clib().$name", false},
                                    FailedEvaluation{"1+1", false}}) {
    // Assigned on each pass, so the fault of the first case does not carry over to the others.
    host.faults().evaluationFails = f.fault;
    str255 calculation;
    calculation.setUtf8(f.calculation, static_cast<int32_t>(std::string(f.calculation).size()));
    EXTfldval calc;
    EXTfldval result;
    fldval* own = result.value();
    // The locals and both output pointers may be null.
    calc.setCalculation(nullptr, 1, calculation.cString(), calculation.length(), nullptr, nullptr);
    EXPECT_FALSE(calc.evalCalculation(result, nullptr, nullptr, true)) << f.calculation;
    EXPECT_TRUE(result.ownsValue());
    // After a failure the result must keep the value it was made with, and own it. Had it been
    // freed as on success, the handle would be left with a dead pointer.
    EXPECT_EQ(result.value(), own);
    EXPECT_EQ(result.getChar(false).length(), 0);
  }
  // Both handles of each pass have gone by now, so a value lost on the failing path would show in
  // this count.
  EXPECT_EQ(host.liveBundleValues(), 0);
}

}  // namespace
