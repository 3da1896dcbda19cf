// The bench's time from INIT to its service request: a request that is already queued
// when the program begins to wait is taken by the drain polls, so the wait would never
// end; the configuration refuses such values.
#include <gtest/gtest.h>

#include <string>

#include "gpib/config.hpp"

namespace {

TEST(ConfigInitBusy, TooShortABusyTimeIsRefusedWithFileLineAndKey) {
  const std::string head = "[GPIB0]\ninterface = sim\n[SIM.4]\ntype = mainframe\n";
  struct Case {
    const char* value;
    const char* message;  // nullptr: accepted
  } const cases[] = {
      {"0",
       "f.conf:5: key \"init_busy\": \"0\" is too short: the request would come before the "
       "wait for it (at least 0.001 seconds)"},
      {"0.0009",
       "f.conf:5: key \"init_busy\": \"0.0009\" is too short: the request would come before "
       "the wait for it (at least 0.001 seconds)"},
      {"0.001", nullptr},
      {"0.02", nullptr},
      {"3600", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = head + "init_busy = " + c.value + "\n";
    try {
      gpib::ParseConfig(text, "f.conf");
      EXPECT_EQ(c.message, nullptr) << "accepted";
    } catch (const gpib::ConfigError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
