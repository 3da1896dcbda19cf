#pragma once
// Expected texts are written in UTF-8 here and turned into the code-page-437 bytes the
// screen holds, so a wrong byte in a message shows up as a difference.
#include <string>
#include <string_view>

namespace gpib_testing {

inline std::string Cp437(std::string_view utf8) {
  struct Map {
    std::string_view from;
    char to;
  };
  static const Map maps[] = {{"å", '\x86'}, {"ä", '\x84'}, {"ö", '\x94'},
                             {"Å", '\x8F'}, {"Ä", '\x8E'}, {"Ö", '\x99'}};
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    bool mapped = false;
    for (const auto& m : maps) {
      if (utf8.substr(i, m.from.size()) == m.from) {
        out.push_back(m.to);
        i += m.from.size();
        mapped = true;
        break;
      }
    }
    if (!mapped) out.push_back(utf8[i++]);
  }
  return out;
}

}  // namespace gpib_testing
