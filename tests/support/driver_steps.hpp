#pragma once
// Driver calls that give the same status words over every transport, on a bus with the
// mainframe at 4 and another instrument at 9 (TwoInstruments). Run each step under
// ASSERT_NO_FATAL_FAILURE.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/state.hpp"

namespace hfcal_testing {

// The listener test of the scan (nobody at 7, the mainframe at 4), then a query
// answered whole with END. Leaves `dev` at 4.
inline void ExpectListenerTestAndAnswer(std::int16_t dev) {
  gpib::ibpad(dev, 7);
  gpib::ibwrt(dev, " ");
  EXPECT_LT(gpib::drv.ibsta, 0);
  EXPECT_EQ(gpib::drv.iberr, gpib::ENOL);

  gpib::ibpad(dev, 4);
  gpib::ibwrt(dev, "ID?");
  EXPECT_EQ(gpib::drv.ibsta, gpib::CMPL);
  EXPECT_EQ(gpib::drv.ibcnt, 3);
  std::string buffer(255, ' ');
  gpib::ibrd(dev, buffer);
  EXPECT_EQ(gpib::drv.ibsta, gpib::END | gpib::CMPL);
  ASSERT_EQ(gpib::drv.ibcnt, 15);
  EXPECT_EQ(buffer.substr(0, 15), "ID QRT80,V1.01\n");
}

// Nothing left to read: a timeout with ERR and TIMO and nothing counted; then a serial
// poll of an instrument that asks for nothing.
inline void ExpectTimeoutThenQuietPoll(std::int16_t dev) {
  std::string buffer(255, ' ');
  gpib::ibrd(dev, buffer);
  EXPECT_EQ(gpib::drv.ibsta & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
  EXPECT_EQ(gpib::drv.iberr, gpib::EABO);
  EXPECT_EQ(gpib::drv.ibcnt, 0);

  std::uint8_t status = 0xff;
  gpib::ibrsp(dev, status);
  EXPECT_GE(gpib::drv.ibsta, 0);
  EXPECT_EQ(status, 0);
}

// The scan of the bus finds the two listeners, the mainframe first.
inline void ExpectScanFindsTheTwoListeners() {
  gpib::lib.Address.Clear();
  gpib::FindAddress(0);
  EXPECT_EQ(gpib::lib.Address[0], 2);
  EXPECT_EQ(gpib::lib.Address[1], 4);
  EXPECT_EQ(gpib::lib.Address[2], 9);
  EXPECT_EQ(gpib::lib.Address[-1], 4);
  EXPECT_EQ(gpib::lib.Address[-2], 9);
}

}  // namespace hfcal_testing
