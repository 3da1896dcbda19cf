#pragma once
// The code page 437 line characters the menu boxes are drawn with. For the menu
// routines' own use.
#include <algorithm>
#include <string>

namespace menu {

inline constexpr char kHorizontal = static_cast<char>(196);
inline constexpr char kVertical = static_cast<char>(179);
inline constexpr char kTopLeft = static_cast<char>(218);
inline constexpr char kTopRight = static_cast<char>(191);
inline constexpr char kTeeLeft = static_cast<char>(195);
inline constexpr char kTeeRight = static_cast<char>(180);
inline constexpr char kBottomLeft = static_cast<char>(192);
inline constexpr char kBottomRight = static_cast<char>(217);

// n times c; nothing for n <= 0.
inline std::string Repeat(int n, char c) {
  return std::string(static_cast<std::size_t>(std::max(n, 0)), c);
}

}  // namespace menu
