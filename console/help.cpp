#include "console/help.hpp"

#include "console/console.hpp"

namespace console {

HelpState help;

namespace {
bool Describe(std::int16_t mode, const std::function<void(std::string_view)>& describe,
              std::string_view routine) {
  if (mode == 0) return false;
  if (describe)
    describe(routine);
  else
    PrintLine(routine);
  return true;
}
}  // namespace

bool GpibHelp(std::string_view routine) {
  return Describe(help.GpibHelpMode, help.describeGpib, routine);
}

bool MenuHelp(std::string_view routine) {
  return Describe(help.MenuHelpMode, help.describeMenu, routine);
}

}  // namespace console
