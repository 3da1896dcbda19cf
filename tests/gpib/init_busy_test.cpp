// The bench's time from INIT to its service request: any time from none at all (a
// mainframe done at once) up to an hour is a bench the configuration takes.
#include <gtest/gtest.h>

#include <string>

#include "gpib/config.hpp"
#include "sim/transport.hpp"

namespace {

TEST(ConfigInitBusy, AnyTimeFromNoneToAnHourIsTaken) {
  const std::string head = "[GPIB0]\ninterface = sim\n[SIM.4]\ntype = mainframe\n";
  struct Case {
    const char* value;
    const char* message;  // nullptr: accepted
  } const cases[] = {
      {"0", nullptr},
      {"0.0009", nullptr},
      {"0.02", nullptr},
      {"3600", nullptr},
      {"3601", "f.conf:5: key \"init_busy\": \"3601\" is out of range 0.000000..3600.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = head + "init_busy = " + c.value + "\n";
    try {
      const gpib::Config config = gpib::ParseConfig(text, "f.conf");
      EXPECT_EQ(c.message, nullptr) << "accepted";
      EXPECT_EQ(sim::SetupOf(config.Settings("sim")).instruments.at(0).initBusy,
                std::stod(c.value));
    } catch (const gpib::ConfigError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
