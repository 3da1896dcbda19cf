/*
 * Recovers a sequence of tones and pauses from 16-bit samples, and loads such samples from a WAV
 * file. Analyse cuts the input into sounding runs, SplitRun cuts a run into plateaus of one rough
 * frequency, and Measure turns a plateau into a Segment with a refined frequency and a fade flag.
 * Positions stay half-open sample indexes until they are divided by the rate for the result. The
 * plateaus of a run leave no gap or overlap, so segment lengths add up to the total.
 */
#include "tone_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace tones {

namespace {

constexpr int kQuiet = 8;              // no louder than this is silence
constexpr double kMinPause = 0.00025;  // shorter silences join what they separate
constexpr int kHalfWindow = 4;         // local fits over 9 samples
// A local fit reads x[n-5] to x[n+5], so up to 10 readings around a change of tone mix both tones.
// This limit must stay above that, or the mix would count as a tone.
constexpr int kMinPlateau = 16;        // shorter stretches are the mix at a boundary
constexpr double kSameTone = 0.02;     // relative frequency difference within one tone

struct Span {
  long begin, end;  // [begin, end)
};

double At(const std::vector<std::int16_t>& x, long n) {
  return x[static_cast<std::size_t>(n)];
}

// 2 cos(k w) / 2 fitted over [from, to): sum x[n] (x[n-k] + x[n+k]) / (2 sum x[n]^2).
double Fit(const std::vector<std::int16_t>& x, long from, long to, long k) {
  double num = 0, den = 0;
  for (long n = from; n < to; ++n) {
    num += At(x, n) * (At(x, n - k) + At(x, n + k));
    den += 2 * At(x, n) * At(x, n);
  }
  // An all-zero range gives cosine 1, which Hertz turns into 0 Hz instead of dividing by zero.
  return den > 0 ? num / den : 1.0;
}

// Noise can push the fitted cosine past 1, where acos would give NaN, hence the clamp. The angle
// cannot exceed pi, so the highest readable frequency is rate / (2k): at 48000 Hz a lag of 12
// reaches 2000 Hz.
double Hertz(double cosine, long k, int rate) {
  return std::acos(std::clamp(cosine, -1.0, 1.0)) / static_cast<double>(k) * rate /
         (2 * std::numbers::pi);
}

struct Plateau {
  long begin, end;
  double hertz;
};

// The tones of one sounding run.
std::vector<Plateau> SplitRun(const std::vector<std::int16_t>& x, Span run, int rate) {
  const long lo = run.begin + 1, hi = run.end - 1;  // where n-1 and n+1 exist in the run
  std::vector<Plateau> plateaus;
  // Runs of four samples or fewer are too short to fit and keep 0 Hz.
  if (hi - lo < 3) {
    plateaus.push_back({run.begin, run.end, 0});
    return plateaus;
  }
  // Local frequency of each sample.
  std::vector<double> f(static_cast<std::size_t>(run.end - run.begin), 0);
  for (long n = lo; n < hi; ++n) {
    const long a = std::max(lo, n - kHalfWindow), b = std::min(hi, n + kHalfWindow + 1);
    f[static_cast<std::size_t>(n - run.begin)] = Hertz(Fit(x, a, b, 1), 1, rate);
  }
  // The end samples lack a neighbour inside the run. Left at 0 they would open plateaus of their
  // own.
  f.front() = f[1];
  f.back() = f[f.size() - 2];
  // Stretches of one frequency.
  long start = run.begin;
  double sum = 0;
  long count = 0;
  for (long n = run.begin; n < run.end; ++n) {
    const double v = f[static_cast<std::size_t>(n - run.begin)];
    const double mean = count ? sum / count : v;
    // The sample that breaks away opens the next stretch, so count is at least 1 whenever a mean
    // is taken. With a mean of 1000 Hz, a reading above 1020 splits.
    if (count && std::abs(v - mean) > kSameTone * mean) {
      plateaus.push_back({start, n, mean});
      start = n;
      sum = 0;
      count = 0;
    }
    sum += v;
    ++count;
  }
  plateaus.push_back({start, run.end, sum / count});
  // The mix at a boundary and the noise of a fade's last samples join a neighbour; then
  // neighbours of one frequency are one tone.
  std::vector<Plateau> kept;
  // A kept plateau retains its own frequency when it absorbs others, except a short first one,
  // which takes its successor's. For example, 400 samples at 1000 Hz, 5 at 1100 and 300 at 1010
  // end as one plateau of 705 at 1000 Hz.
  for (const Plateau& p : plateaus) {
    if (p.end - p.begin < kMinPlateau && !kept.empty()) {
      kept.back().end = p.end;
    } else if (!kept.empty() && kept.back().end - kept.back().begin < kMinPlateau) {
      kept.back() = {kept.back().begin, p.end, p.hertz};
    } else if (!kept.empty() && std::abs(kept.back().hertz - p.hertz) <= kSameTone * p.hertz) {
      kept.back().end = p.end;
    } else {
      kept.push_back(p);
    }
  }
  // Each boundary on the sample that best splits the two fits.
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    Plateau& p = kept[i];
    Plateau& q = kept[i + 1];
    const double c1 = std::cos(2 * std::numbers::pi * p.hertz / rate);
    const double c2 = std::cos(2 * std::numbers::pi * q.hertz / rate);
    const long from = std::max(lo, q.begin - 24), to = std::min(hi, q.begin + 24);
    long best = q.begin;
    double bestCost = -1;
    // The limits leave each plateau at least one sample. Every candidate is costed over the same
    // [from, to), otherwise the sums could not be compared; on a tie the earliest wins.
    for (long b = std::max(from, p.begin + 1); b <= std::min(to, q.end - 1); ++b) {
      double cost = 0;
      for (long n = from; n < to; ++n) {
        const double c = n < b ? c1 : c2;
        const double r = At(x, n - 1) + At(x, n + 1) - 2 * c * At(x, n);
        cost += r * r;
      }
      if (bestCost < 0 || cost < bestCost) {
        bestCost = cost;
        best = b;
      }
    }
    p.end = best;
    q.begin = best;
  }
  return kept;
}

// The frequency of a tone over its steady part, and whether it fades at its end.
Segment Measure(const std::vector<std::int16_t>& x, const Plateau& p, int rate, long runBegin,
                long runEnd) {
  Segment s;
  s.start = static_cast<double>(p.begin) / rate;
  s.seconds = static_cast<double>(p.end - p.begin) / rate;
  // Samples whose neighbours are of this tone too.
  const long lo = std::max(p.begin + 1, runBegin + 1), hi = std::min(p.end - 1, runEnd - 1);
  if (hi - lo < 4) {
    s.hertz = p.hertz;
    return s;
  }
  // The floor of 1 Hz keeps sin(w) off zero, since the loudness is divided by it.
  const double w = 2 * std::numbers::pi * std::max(p.hertz, 1.0) / rate;
  // Loudness from x[n]^2 - x[n-1] x[n+1] = (A sin w)^2, against the tone's median.
  std::vector<double> env;
  for (long n = lo; n < hi; ++n) {
    const double e2 = At(x, n) * At(x, n) - At(x, n - 1) * At(x, n + 1);
    env.push_back(std::sqrt(std::max(e2, 0.0)) / std::sin(w));
  }
  std::vector<double> sorted = env;
  // Partial sorting works on a copy because env must stay in time order for the steps below. A
  // median is barely moved by a short fade.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                   sorted.end());
  const double typical = sorted[sorted.size() / 2];
  long steadyFrom = lo, steadyTo = lo;
  for (long n = lo; n < hi; ++n) {
    if (env[static_cast<std::size_t>(n - lo)] >= 0.9 * typical) {
      if (steadyTo == lo) steadyFrom = n;
      steadyTo = n + 1;
    }
  }
  // At 48000 Hz this looks 12 samples before hi; the lower bound keeps the index inside env for
  // short tones.
  const long tail = std::max(lo, hi - std::max<long>(2, rate / 4000));  // 0.25 ms before its end
  s.fadedOut = env[static_cast<std::size_t>(tail - lo)] < 0.5 * typical;
  const long length = steadyTo - steadyFrom;
  const long quarter = std::lround(rate / (4 * std::max(p.hertz, 1.0)));
  // A quarter period puts the cosine near zero, where it is steepest and an error in it shifts the
  // frequency least. For 1000 Hz at 48000 that is 12 samples. The cap at a third of the steady
  // length leaves samples to sum over: 30 steady samples give a lag of 10 and a fit over 10.
  const long k = std::clamp<long>(std::min(quarter, length / 3), 1, std::max<long>(1, length / 3));
  s.hertz = length > 2 * k ? Hertz(Fit(x, steadyFrom + k, steadyTo - k, k), k, rate) : p.hertz;
  return s;
}

}  // namespace

Analysis Analyse(const std::vector<std::int16_t>& x, int rate) {
  Analysis a;
  const long n = static_cast<long>(x.size());
  const long minPause = std::max<long>(1, std::lround(kMinPause * rate));
  // Sounding runs, split at silences of at least minPause.
  std::vector<Span> runs;
  long last = -1;  // last loud sample
  long runStart = -1;
  for (long i = 0; i < n; ++i) {
    if (std::abs(static_cast<int>(x[static_cast<std::size_t>(i)])) <= kQuiet) continue;
    if (runStart < 0) {
      // With minPause 12, a loud sample at 99 and the next at 112 have 12 quiet ones between, so
      // the run ends at 100. One fewer and they stay joined, which carries a tone through its zero
      // crossings.
      runStart = i;
    } else if (i - last - 1 >= minPause) {
      runs.push_back({runStart, last + 1});
      runStart = i;
    }
    last = i;
  }
  if (runStart >= 0) runs.push_back({runStart, last + 1});
  // Silent or empty input returns here, before front() and back() are used.
  if (runs.empty()) return a;
  a.leadIn = static_cast<double>(runs.front().begin) / rate;
  a.total = static_cast<double>(runs.back().end - runs.front().begin) / rate;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r > 0) {
      Segment pause;
      pause.start = static_cast<double>(runs[r - 1].end) / rate;
      pause.seconds = static_cast<double>(runs[r].begin - runs[r - 1].end) / rate;
      a.segments.push_back(pause);
    }
    for (const Plateau& p : SplitRun(x, runs[r], rate))
      a.segments.push_back(Measure(x, p, rate, runs[r].begin, runs[r].end));
  }
  return a;
}

Wav ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  // Both readers copy bytes because a chunk may sit at an unaligned offset. They check no bounds,
  // so the caller must, and they take the host's byte order.
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error(path + ": no RIFF/WAVE file");
  Wav wav;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (body + 16 > bytes.size()) throw std::runtime_error(path + ": short fmt chunk");
      const int format = u16(body);
      wav.channels = u16(body + 2);
      wav.rate = static_cast<int>(u32(body + 4));
      wav.bits = u16(body + 14);
      if (format != 1 && format != 0xFFFE) throw std::runtime_error(path + ": not PCM");
    } else if (id == "data") {
      // A size reaching past the end is cut to what the file holds.
      if (size == 0 || size == 0xFFFFFFFFu || body + size > bytes.size())
        size = bytes.size() - body;
      // bits starts at 0, so a data chunk ahead of the fmt chunk is refused here too.
      if (wav.bits != 16) throw std::runtime_error(path + ": not 16-bit samples");
      // An odd last byte is dropped: 7 bytes give 3 samples. Channels stay interleaved.
      wav.samples.resize(size / 2);
      std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
      return wav;
    }
    // RIFF pads chunks to an even length, so a 5-byte chunk advances by 6; without this the next
    // id would be misread.
    at = body + size + (size & 1);
  }
  throw std::runtime_error(path + ": no data chunk");
}

std::string Describe(const Analysis& a) {
  std::string out;
  char line[96];
  for (const Segment& s : a.segments) {
    if (s.hertz > 0)
      std::snprintf(line, sizeof line, "%9.2f Hz %8.3f ms%s\n", s.hertz, s.seconds * 1000,
                    s.fadedOut ? " faded" : "");
    else
      std::snprintf(line, sizeof line, "    pause    %8.3f ms\n", s.seconds * 1000);
    out += line;
  }
  std::snprintf(line, sizeof line, "lead-in %.3f ms, total %.3f ms\n", a.leadIn * 1000,
                a.total * 1000);
  return out + line;
}

}  // namespace tones
