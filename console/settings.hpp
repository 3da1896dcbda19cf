#pragma once
// Settings the application sets once at start-up and every library reads.
#include <cstdint>
#include <string>

namespace console {

inline constexpr char CR = 13;
inline constexpr char ESC = 27;
inline constexpr char Quote = 34;
inline constexpr char Block = static_cast<char>(177);

struct Settings {
  std::int16_t Monochrome = 0;  // 1: fixed monochrome menu colours
  std::int16_t ForeColor = 0;   // normal text colour (15, or 7 in monochrome)
  std::int16_t BackColor = 0;   // normal background (1, or 0 in monochrome)
  bool Sound = true;            // false: tones are skipped (their time still passes)
  // How the terminal sounds its tones ([hfcal] sound, sound_device; see console/sound.hpp):
  // auto, speaker, console, card, bell or off, and the speaker's node or the card's PCM.
  std::string SoundWay = "auto";
  std::string SoundDevice;
};

// The console's one instance (ConsoleState::settings); reset with the rest by ResetState.
extern Settings& settings;

}  // namespace console
