#pragma once
// The address table of the bus: which primary addresses have an instrument and which
// device name each is bound to. Index -14..28; every access is range-checked, so a
// wrong index ends the program as a program error instead of touching other memory.
//
// Layout, for an entry number k from 1 to 14:
//   [0]       n, entries in use (1..14 after every accepted scan; during a rejected scan
//             also -1 = more than 14 listeners, -2 = a bound device is gone)
//   [-k]      the address at which entry k was found (scan order; never changed later)
//   [k]       the current primary address of entry k: positive = found and unbound,
//             negative = bound to a device name (the address is the magnitude)
//   [k + 14]  the descriptor bound to entry k (meaningful only while [k] is negative)
// Invariant: the bound entries come first; [1..b] negative, [b+1..n] positive.
#include <array>
#include <cstdint>
#include "bus/bus_facts.hpp"

namespace gpib {

class AddressTable {
 public:
  static constexpr int kMaxEntries = bus::kTableEntries;
  static constexpr int kFirst = -kMaxEntries;
  static constexpr int kLast = 2 * kMaxEntries;

  // Checked element access; an index outside kFirst..kLast ends the program
  // (console::ExitStatus::ProgramError) after a message line.
  std::int16_t& operator[](int index);
  std::int16_t operator[](int index) const;

  // The entry bound to the descriptor DEV, 0 when none is. Only bound entries count: the
  // descriptor element of an unbound entry means nothing.
  int EntryOf(std::int16_t DEV) const;

  // Every element 0, as before the first scan of a run.
  void Clear() { cells_.fill(0); }

  static constexpr bool InRange(int index) { return index >= kFirst && index <= kLast; }

 private:
  std::array<std::int16_t, kLast - kFirst + 1> cells_{};
};

}  // namespace gpib
