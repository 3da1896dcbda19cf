#pragma once
// Reads tones back out of samples, for the sound tests: no FFT, only the recurrence a
// sampled sine obeys, x[n-k] + x[n+k] = 2 cos(k w) x[n].
//   - silence: a run of at least kMinPause samples no louder than kQuiet;
//   - within a sounding run, the local frequency from a least-squares fit of the
//     recurrence (k = 1) over a few samples marks where one tone gives way to another;
//   - each boundary is then put on the sample that best splits the two tones' fits, and
//     each tone's frequency is fitted over its steady part with a longer lag.
// Leading and trailing silence are left out: what remains is the sequence.
#include <cstdint>
#include <string>
#include <vector>

namespace tones {

struct Segment {
  double hertz = 0;       // 0: a pause
  double seconds = 0;     // its length
  double start = 0;       // seconds from the first sample of the samples given
  bool fadedOut = false;  // a tone whose loudness falls over its last samples
};

struct Analysis {
  std::vector<Segment> segments;  // tones and pauses, in order
  double leadIn = 0;              // silence before the first tone, seconds
  double total = 0;               // first tone's start to the last tone's end, seconds
};

Analysis Analyse(const std::vector<std::int16_t>& samples, int rate);

struct Wav {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  std::vector<std::int16_t> samples;
};
// A RIFF/WAVE file of 16-bit PCM; throws std::runtime_error with the reason otherwise. A
// data chunk whose size was never filled in (a program that died) runs to the file's end.
Wav ReadWav(const std::string& path);

// One line per segment ("1000.00 Hz 41.21 ms" or "pause 274.73 ms"), for messages.
std::string Describe(const Analysis& a);

}  // namespace tones
