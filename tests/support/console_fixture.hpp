#pragma once
// The state every test starts from: a fresh headless console (virtual clock, no keys),
// settings at their defaults and no help. ConsoleFixture adds the helpers that read the
// screen back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"

namespace hfcal_testing {

inline void ResetConsole() {
  console::ResetState();
}

// The normal colours of a colour screen: white on blue.
inline void UseScreenColors() {
  console::settings.ForeColor = 15;
  console::settings.BackColor = 1;
}

class ConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }

  static console::HeadlessBackend& keys() { return console::Headless(); }

  // The text of a row with trailing blanks removed.
  static std::string Row(int row) {
    std::string text = console::State().screen.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Every row with trailing blanks removed, each followed by a line end.
  static std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= console::kRows; ++row) text += Row(row) + '\n';
    return text;
  }
  static bool Shows(std::string_view text) { return ScreenText().find(text) != std::string::npos; }

  // Runs `body`; the status with which it ended the program, or nullopt when it returned.
  template <typename Body>
  static std::optional<console::ExitStatus> Ends(Body body) {
    try {
      body();
    } catch (const console::ProgramEnd& end) {
      return end.status;
    }
    return std::nullopt;
  }
};

}  // namespace hfcal_testing
