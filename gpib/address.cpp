/*
 * Range-checked access to the bus's address table, and the search for the entry bound to a
 * descriptor; a bad index prints a message and ends the program instead of returning to the
 * caller.
 */
#include "gpib/address.hpp"

#include <string>

#include "console/console.hpp"
#include "console/numtext.hpp"
#include "console/program_end.hpp"

namespace gpib {

namespace {
[[noreturn]] void OutOfRange(int index) {
  std::string text =
      " PROGRAM ERROR - ADDRESS TABLE INDEX" + console::ScreenNum(index) + "OUT OF RANGE !";
  console::PrintLine();
  console::PrintLine(text);
  console::EndProgram(console::ExitStatus::ProgramError,
                      "address table index " + std::to_string(index) + " out of range");
}
}  // namespace

std::int16_t& AddressTable::operator[](int index) {
  if (!InRange(index)) OutOfRange(index);
  // Shifts the signed index to the array's zero base: -14 is cell 0, 0 is cell 14, 28 is cell 42.
  return cells_[static_cast<std::size_t>(index - kFirst)];
}

std::int16_t AddressTable::operator[](int index) const {
  if (!InRange(index)) OutOfRange(index);
  return cells_[static_cast<std::size_t>(index - kFirst)];
}

int AddressTable::EntryOf(std::int16_t DEV) const {
  // Outside a scan the count is 1..14; anything else has no entries to offer.
  const int n = (*this)[0];
  // The cap holds k + kMaxEntries at 28 or below, so an oversized count cannot trip the range
  // check.
  for (int k = 1; k <= n && k <= kMaxEntries; ++k) {
    if ((*this)[k] < 0 && (*this)[k + kMaxEntries] == DEV) return k;
  }
  return 0;
}

}  // namespace gpib
