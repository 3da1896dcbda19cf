// With no record and no read-back verification, a whole adjustment puts exactly the bus
// traffic on the wire that it always has: the trace is compared line by line with a
// fixture captured before either feature existed. Only the time stamps are left out
// (they follow the clock, not the bus).
// HFCAL_UPDATE_FIXTURES=1 rewrites the fixture; review the difference by eye.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.hpp"

namespace app_testing {
namespace {

std::string WithoutTime(const std::string& line) {
  if (line.rfind("t=", 0) != 0) return line;
  const auto blank = line.find(' ');
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

class TraceTest : public AppTest {};

TEST_F(TraceTest, AWholeAdjustmentSendsTodaysTraffic) {
  sim::Setup setup = sim::DefaultSetup();
  setup.instruments[0].constants[0][53] = .3725f;
  Bench(setup);
  // Left 1 at 1 mV/div read and moved one Hi step; 2 mV/div read and written; channel 2
  // (the display set up again) read and written; Back to DOS.
  Press({Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter()});
  Press({Left(), Left(), Down(), Enter(), Left(), Down(), Enter(), Right(), Enter()});
  Press({Left(), Left(), Left(), Down(), Enter(), Right(), Up(), Enter(), Up(), Enter()});
  Press({Right(), Right(), Enter()});
  ASSERT_EQ(Run().status, console::ExitStatus::Ok) << ScreenText();

  std::string actual;
  for (const std::string& line : gpib::TraceLines()) actual += WithoutTime(line) + "\n";
  const std::string path = std::string(HFCAL_APP_FIXTURES) + "/adjustment_trace.txt";
  const char* update = std::getenv("HFCAL_UPDATE_FIXTURES");
  if (update && *update == '1') {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing fixture " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  if (actual == expected.str()) return;
  std::istringstream a(actual), e(expected.str());
  std::string la, le;
  int line = 1;
  while (std::getline(a, la) && std::getline(e, le) && la == le) ++line;
  ADD_FAILURE() << "first difference at line " << line << " of " << path << "\n expected: " << le
                << "\n actual:   " << la;
}

}  // namespace
}  // namespace app_testing
