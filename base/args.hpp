#pragma once
// The words of a command line that the programs share.
#include <string>
#include <string_view>

namespace base {

// True when argv[i] is the option `name`, as "--name VALUE" (i moves on to the value) or
// "--name=VALUE"; the value goes to `value`. A missing value is an error (the first one
// found is kept in `error`).
inline bool TakeValue(std::string_view name, int argc, const char* const* argv, int& i,
                      std::string& value, std::string& error) {
  const std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) {
      if (error.empty()) error = std::string(name) + " needs a value";
      return true;
    }
    value = argv[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

}  // namespace base
