#pragma once
// A fresh headless console with the normal colours of a colour screen (15 on 1).
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/settings.hpp"

namespace console::testing {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    settings = {};
    settings.ForeColor = 15;
    settings.BackColor = 1;
    help = {};
  }
  void TearDown() override { help = {}; }

  HeadlessBackend& keys() { return Headless(); }
  const Screen& screen() { return State().screen; }
  // The text of a row with trailing blanks removed.
  std::string Row(int row) {
    std::string text = screen().RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
};

}  // namespace console::testing
