// What the stand-in host frees: only the values it made for the bundle.
#include <gtest/gtest.h>

#include "host.h"

namespace {

TEST(HostValues, FreeingLeavesEveryValueButTheBundlesAlone) {
  host::Host host;
  host::Call call(host, 0);
  call.param(host::textUtf8("parameter"));
  const HostServices* services = host.services();
  fldval* parameter = call.record(1)->value;
  fldval* calc = services->valueCreate();
  // The array has no terminating zero; its length goes to calcSet as 17, the number of characters
  // listed.
  const qchar calculation[] = {'$', 'c', 'l', 'i', 'b', '(', ')', '.', '$', 'p', 'a', 't', 'h',
                               'n', 'a', 'm', 'e'};
  ASSERT_NE(services->calcSet(calc, nullptr, 1, calculation, 17, nullptr, nullptr), 0);
  fldval* answer = nullptr;
  ASSERT_NE(services->calcEvaluate(calc, nullptr, nullptr, 1, &answer), 0);
  // The calculation is the one value counted here: the parameter and the answer belong to the
  // host.
  EXPECT_EQ(host.liveBundleValues(), 1);

  services->valueFree(parameter);
  services->valueFree(answer);
  // Both values can still be read after valueFree, which left them alone.
  EXPECT_EQ(host.valueOf(parameter).text, U"parameter");
  EXPECT_EQ(host.valueOf(answer).text, host.settings().libraryPath);
  EXPECT_EQ(host.liveBundleValues(), 1);
  services->valueFree(calc);
  EXPECT_EQ(host.liveBundleValues(), 0);
  EXPECT_THROW(host.valueOf(calc), std::invalid_argument);
  // The log counts calls, not values freed: three calls, of which one freed something.
  EXPECT_EQ(host.countEvents("valueFree"), 3u);
}

TEST(HostValues, EveryCallHasALocalsContextOfItsOwnUntilItDies) {
  host::Host host;
  const locptype* gone = nullptr;
  {
    host::Call first(host, 0);
    // Both calls are alive at once, so their contexts have to differ in name.
    host::Call second(host, 1);
    const std::string firstName = host.localsName(first.info()->locals);
    const std::string secondName = host.localsName(second.info()->locals);
    EXPECT_EQ(firstName.rfind("l", 0), 0u) << firstName;
    EXPECT_EQ(secondName.rfind("l", 0), 0u) << secondName;
    EXPECT_NE(firstName, secondName);
    gone = first.info()->locals;
  }
  // A context whose call has ended is told apart from no context at all.
  EXPECT_EQ(host.localsName(gone), "unknown");
  EXPECT_EQ(host.localsName(nullptr), "null");
}

}  // namespace
