// A test program on the bus is a program like the others: it registers the simulated
// bench and holds one bus session around all its tests, closed before the program's
// static objects go. Each test starts the session's driver afresh (ResetDriver).
#include <gtest/gtest.h>

#include <optional>

#include "gpib/console_session.hpp"
#include "gpib/session.hpp"
#include "sim/transport.hpp"

namespace {

class BusSession : public ::testing::Environment {
 public:
  void SetUp() override {
    sim::RegisterTransport();
    session_.emplace(gpib::ConsoleHooks());
  }
  void TearDown() override { session_.reset(); }

 private:
  std::optional<gpib::Session> session_;
};

[[maybe_unused]] ::testing::Environment* const kBusSession =
    ::testing::AddGlobalTestEnvironment(new BusSession);

}  // namespace
