// The starting point of complib's tests: a Host to which complib is bound, as after a first
// message, with an empty event log.
#ifndef TESTS_INPROCESS_BOUND_HOST_H
#define TESTS_INPROCESS_BOUND_HOST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "complib.h"
#include "host.h"

class BoundHostTest : public ::testing::Test {
 protected:
  BoundHostTest() {
    host::Call first(host, 0);
    ECOsetupCallbacks(nullptr, first.info());
    host.clearEvents();
  }

  // The names of the events in the log, in order.
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const host::Event& e : host.events()) names.push_back(e.name);
    return names;
  }

  // The arguments of every event named `name`, in order.
  std::vector<std::vector<std::string>> argsOf(const std::string& name) const {
    std::vector<std::vector<std::string>> args;
    for (const host::Event& e : host.eventsNamed(name)) args.push_back(e.args);
    return args;
  }

  host::Host host;
};

#endif
