// Prints the tones of a WAV file as the sound tests' analyser reads them: its rate and
// channels, then one line per tone or pause, then the lead-in, the total and the length
// of the whole file. Exit status 1 when the file is no 16-bit WAV.
#include <cstdio>
#include <exception>

#include "tone_analysis.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wav_tones FILE\n");
    return 2;
  }
  try {
    const tones::Wav wav = tones::ReadWav(argv[1]);
    std::printf("rate %d channels %d\n", wav.rate, wav.channels);
    std::fputs(tones::Describe(tones::Analyse(wav.samples, wav.rate)).c_str(), stdout);
    std::printf("length %.3f ms\n", wav.rate ? 1000.0 * wav.samples.size() / wav.rate : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wav_tones: %s\n", e.what());
    return 1;
  }
  return 0;
}
