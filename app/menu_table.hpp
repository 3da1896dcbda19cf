#pragma once
// The calibration program's menus: the definition records and the two drawing rules
// tied to its menu numbers.
#include "menu/menu.hpp"

namespace app {

// Menu numbers the calibration loop acts on.
inline constexpr int kSlotMenu = 1, kChannelMenu = 2, kSettingMenu = 3, kSignMenu = 4, kHiMenu = 5,
                     kLoMenu = 6, kQuitMenu = 7, kConfirmBox = 8, kNotFoundBox = 9,
                     kCalDisabledBox = 10;

// Installs the records and the drawing rules; call before menu::MenuStart.
void InstallMenuTable();

}  // namespace app
