// The address change: a bound device descriptor pointed at another primary address, with
// the address table kept in step.
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/numtext.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/prompts.hpp"

namespace gpib {

namespace {

constexpr int kFirstPad = bus::kFirstInstrumentPad;
constexpr int kLastPad = bus::kLastPad;

// The operator's new address: the number typed, rounded (half to even); -1 when
// nothing was typed.
std::int16_t AskAddress(int current) {
  console::PrintLine();
  console::Print(Say(" CURRENT ADDRESS =", " NUVARANDE ADRESS =") + console::ScreenNum(current) +
                 Say("- ENTER THE NEW ADDRESS >>> ", "- ANGE NY ADRESS >>> "));
  std::string answer;
  console::LineInput("#2", answer);
  if (answer.empty()) return -1;
  // Two digits, a sign and a point always fit; a failed conversion is no address.
  return console::ToInt16(console::Val(answer)).value_or(0);
}

}  // namespace

void ChangeAddress(std::int16_t DEV, std::int16_t& NewAddress) {
  if (Help("ChangeAddress")) return;
  if (DeviceNotDefined(DEV) == 1) return;
  AddressTable& A = lib.Address;
  const int entry = A.EntryOf(DEV);
  const int current = entry != 0 ? std::abs(static_cast<int>(A[entry])) : 0;

  if (NewAddress == 0) {
    NewAddress = AskAddress(current);
    if (NewAddress == -1) return;
  }
  if (NewAddress < kFirstPad || NewAddress > kLastPad) {
    console::Alarm();
    console::PrintLine();
    console::PrintLine(Say(" THE ADDRESS MUST BE GREATER THAN 0 AND LESS THAN 31 !",
                           " ADRESSEN M\x8FSTE VARA ST\x99RRE \x8EN 0 OCH MINDRE \x8EN 31 !"));
    if (NewAddress == 0)
      NewAddress = -1;
    else if (NewAddress > 0)
      NewAddress = static_cast<std::int16_t>(-NewAddress);
    return;
  }
  if (NewAddress == current) return;

  bool taken = false;
  bool found = false;
  const int n = A[0];
  for (int k = 1; k <= n && k <= AddressTable::kMaxEntries; ++k) {
    if (A[k] == -NewAddress) taken = true;
    if (A[-k] == NewAddress) found = true;
  }
  const std::string number = console::ScreenNum(static_cast<int>(NewAddress));
  if (taken) {
    console::Alarm();
    console::PrintLine();
    console::PrintLine(Say(" ADDRESS", " ADRESS") + number +
                       Say("HAS ALREADY BEEN ASSIGNED TO ANOTHER DEVICE !",
                           "\x8E"
                           "R UPPTAGEN AV ANNAT INSTRUMENT !"));
    NewAddress = static_cast<std::int16_t>(-NewAddress);
    return;
  }
  if (!found) {
    console::Alarm();
    console::PrintLine();
    console::PrintLine(Say(" HAVE NOT LOCATED ANY DEVICE ON THE BUS WITH ADDRESS",
                           " HAR EJ HITTAT N\x8FGOT INSTRUMENT P\x8F BUSSEN MED ADRESS") +
                       number + "!");
    console::Print(Say(" CHANGE ADDRESS ANYWAY (<Y> FOR YES) ? >>> ",
                       " \x8E"
                       "NDRA ADRESS I ALLA FALL (<J> F\x99R JA) ? >>> "));
    std::string answer;
    console::LineInput("|", answer);
    const std::string_view yes = gpib::settings.Swedish ? "jJ" : "yY";
    if (answer.size() != 1 || yes.find(answer[0]) == std::string_view::npos) {
      NewAddress = static_cast<std::int16_t>(-NewAddress);
      return;
    }
  }

  ibpad(DEV, NewAddress);
  // A refused change leaves the descriptor where it was: the table must not say
  // otherwise, and the caller learns it from a negative result.
  const bool changed = drv.ibsta >= 0;
  CheckError();
  if (!changed) {
    NewAddress = static_cast<std::int16_t>(-NewAddress);
    return;
  }
  // A descriptor bound to no entry is re-addressed, but has no entry to record it in.
  if (entry != 0) A[entry] = static_cast<std::int16_t>(-NewAddress);
}

}  // namespace gpib
