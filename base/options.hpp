#pragma once
// The command-line words every program of the tool answers before it opens anything.
#include <string_view>

namespace base {

constexpr bool HelpOption(std::string_view arg) {
  return arg == "-h" || arg == "--help";
}
constexpr bool VersionOption(std::string_view arg) {
  return arg == "-V" || arg == "--version";
}
// A word only an option can be: the DOS switches and the command tail's words never
// start with "-", so an unknown one is a mistyped option, refused before the bus is
// touched.
constexpr bool OptionWord(std::string_view arg) {
  return !arg.empty() && arg.front() == '-';
}

}  // namespace base
