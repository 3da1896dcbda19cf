// A read given up on: the gateway still holds it (and the device) until its own time has
// run, unless device_abort on its abort channel ends it.
#include <chrono>

#include <gtest/gtest.h>

#include "gateway_fixture.hpp"
#include "tests/support/deadline.hpp"

namespace vxi11_test {
namespace {

class GivenUp : public GatewayFixture {};

// The gateway keeps the read past its time (the stall fault): the call ends at its limit
// plus the reply's slack, and the abort channel ends the gateway's read then.
TEST_F(GivenUp, AReadGivenUpOnIsAbortedAtTheGateway) {
  StartGateway();
  ASSERT_NO_FATAL_FAILURE(AddFault("stall@device_read"));
  bus::Vxi11Options o;
  const auto bus = ConnectBus(o);
  ASSERT_EQ(bus->Write(9, "ID?", hfcal_testing::Within(1.0)).outcome, bus::Outcome::Ok);
  bus->TakeWireLog();
  EXPECT_EQ(bus->Read(9, 255, hfcal_testing::Within(0.3)).outcome, bus::Outcome::Timeout);
  EXPECT_NE(bus->TakeWireLog().find("device_abort lid="), std::string::npos);
  EXPECT_EQ(Logged("abort device_abort").size(), 1u);
  // The gateway's stalled thread says so once it has woken.
  EXPECT_EQ(LoggedSoon("stalled call aborted").size(), 1u);
  // The next call goes through on a new connection.
  ASSERT_EQ(bus->Write(9, "ID?", hfcal_testing::Within(1.0)).outcome, bus::Outcome::Ok);
  EXPECT_EQ(bus->Read(9, 255, hfcal_testing::Within(1.0)).data, "ID COUNTER\n");
}

// A gateway that goes silent in a read, its abort channel too: the abort of the read
// given up fits inside the read's limit + 100 ms instead of adding time of its own.
TEST_F(GivenUp, TheAbortOfAReadFitsInsideItsLimitWhenTheAbortChannelIsSilent) {
  StartGateway();
  ASSERT_NO_FATAL_FAILURE(AddFault("silence@device_read"));
  const auto bus = ConnectBus();
  ASSERT_EQ(bus->Write(9, "ID?", hfcal_testing::Within(1.0)).outcome, bus::Outcome::Ok);
  bus->TakeWireLog();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bus->Read(9, 255, hfcal_testing::Within(0.5)).outcome, bus::Outcome::Timeout);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(600))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The abort was tried, and went unanswered.
  EXPECT_NE(bus->TakeWireLog().find("device_abort lid="), std::string::npos);
  EXPECT_NE(LoggedSoon("fault silence").size(), 0u);
}

// A read the gateway itself ends at its I/O timeout was not given up on.
TEST_F(GivenUp, ReadsThatEndInTimeAreNotAborted) {
  StartGateway();
  // Nothing to read: the gateway's own I/O timeout ends the read, in time.
  EXPECT_EQ(ConnectBus()->Read(9, 255, hfcal_testing::Within(0.2)).outcome, bus::Outcome::Timeout);
  EXPECT_TRUE(Logged("abort").empty());
}

}  // namespace
}  // namespace vxi11_test
