#pragma once
// A fresh headless console with the normal colours of a colour screen (15 on 1).
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/settings.hpp"
#include "support/console_fixture.hpp"

namespace console::testing {

class ConsoleTest : public hfcal_testing::ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    hfcal_testing::UseScreenColors();
  }
  void TearDown() override { help = {}; }

  const Screen& screen() { return State().screen; }
};

}  // namespace console::testing
