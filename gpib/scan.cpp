// The bus scan: one blank written to every primary address 1..30; an address whose
// write completes has a listener. The result goes into the address table, keeping the
// entries already bound to device names at its front.
#include <string>

#include "console/console.hpp"
#include "console/note.hpp"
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
constexpr int kEntries = AddressTable::kMaxEntries;
// A scan that takes longer than this shows how far it has come (an empty address may
// cost its whole probe time on some interfaces).
constexpr double kProgressAfter = 1.0;

std::string ProgressLine(int pad) {
  return Say(" SCANNING THE BUS: ADDRESS", " S\x99KER P\x8F BUSSEN: ADRESS") +
         console::ScreenNum(pad) + Say("OF", "AV") + console::ScreenNum(kLastPad);
}

// A device that another client of a shared interface holds: it cannot be scanned.
void ReportLocked(int pad) {
  console::PrintLine(Say(" DEVICE AT ADDRESS", " INSTRUMENTET P\x8F ADRESS") +
                     console::ScreenNum(pad) +
                     Say("IS LOCKED BY ANOTHER CLIENT !", "\x8ER L\x8FST AV EN ANNAN KLIENT !"));
}

// Sets the stored expectation from the caller's coding of Expect.
void SetExpectation(std::int16_t Expect) {
  if (Expect > kEntries) {
    lib.ExpectMode = 1;
    lib.ExpectCount = static_cast<std::int16_t>(Expect - kEntries);
  } else if (Expect >= 0) {
    lib.ExpectMode = 0;
    lib.ExpectCount = Expect;
  } else if (Expect == -1) {
    lib.ExpectMode = 0;
    lib.ExpectCount = 1;
  } else {
    lib.ExpectMode = -1;
    // -32768 has no 16-bit magnitude; it is out of range all the same.
    lib.ExpectCount = Expect == INT16_MIN ? INT16_MAX : static_cast<std::int16_t>(-Expect);
  }
}

[[noreturn]] void ExpectationOutOfRange() {
  console::PrintLine();
  console::Alarm();
  console::PrintLine(Say(" PROGRAM ERROR - TOO MANY (>14) EXPECTED DEVICES !",
                         " PROGRAM FEL - F\x99R M\x8FNGA (>14) F\x99RV\x8ENTADE INSTRUMENT !"));
  console::PrintLine(Say(" PROGRAM HALTED", " PROGRAMMET STOPPAT"));
  console::EndProgram(console::ExitStatus::ProgramError,
                      "bus scan expectation above 14 instruments");
}

// One pass over the bus. Returns true when the expectation accepts the result.
bool ScanOnce() {
  AddressTable& A = lib.Address;
  std::string device = gpib::settings.DefaultDevice;  // a copy: the setting stays as set
  std::int16_t probe = 0;
  FindDevice(device, probe);

  int bound = 0;
  while (bound < AddressTable::kMaxEntries && A[bound + 1] < 0) ++bound;
  A[0] = static_cast<std::int16_t>(bound);
  int seenAgain = 0;

  const double start = DriverClock().Seconds();
  console::TransientNote progress;
  for (int pad = kFirstPad; pad <= kLastPad; ++pad) {
    if (progress.Shown()) {
      progress.Update(0, ProgressLine(pad));
    } else if (DriverClock().Seconds() - start >= kProgressAfter) {
      progress.Show({ProgressLine(pad)});
    }
    ibpad(probe, pad);
    {
      const PresenceProbe probing;  // a listener found is not one the run spoke to
      ibwrt(probe, " ");
    }
    const std::int16_t status = drv.ibsta;
    if (status < 0 && drv.iberr == ELCK) ReportLocked(pad);
    if (status < 0 || (status & CMPL) == 0) continue;  // nobody listened
    std::uint8_t poll = 0;
    ibrsp(probe, poll);
    CheckError();

    bool isBound = false;
    for (int k = 1; k <= bound; ++k) {
      if (A[k] == -pad) isBound = true;
    }
    if (isBound) {
      ++seenAgain;
      continue;
    }
    if (A[0] >= AddressTable::kMaxEntries) {
      A[0] = -1;
      break;
    }
    const int n = ++A[0];
    A[-n] = static_cast<std::int16_t>(pad);
    A[n] = static_cast<std::int16_t>(pad);
  }
  if (A[0] > 0 && seenAgain != bound) A[0] = -2;

  const int n = A[0];
  const int count = lib.ExpectCount;
  return n > 0 && (n == count || count == 0 || (lib.ExpectMode == -1 && n < count) ||
                   (lib.ExpectMode == 1 && n > count));
}

void ReportRejected() {
  AddressTable& A = lib.Address;
  const int n = A[0];
  const int count = lib.ExpectCount;
  bool nothingFound = false;
  console::PrintLine();
  if (n == -2) {
    console::PrintLine(
        Say(" AT LEAST ONE OF PREVIOUSLY CONFIGURED DEVICES HAS BEEN REMOVED FROM THE BUS !",
            " MINST ETT AV TIDIGARE KONFIGURERADE INSTRUMENT FINNS EJ KVAR P\x8F BUSSEN !"));
  } else if (n == -1) {
    console::PrintLine(Say(" TOO MANY (MORE THAN 14) DEVICES ON THE BUS !",
                           " F\x99R M\x8FNGA (MER \x8EN 14) INSTRUMENT P\x8F BUSSEN !"));
  } else if (n == 0) {
    console::PrintLine(Say(" UNABLE TO LOCATE ANY DEVICE ON THE BUS !",
                           " KAN EJ HITTA N\x8FGOT INSTRUMENT P\x8F BUSSEN !"));
    console::PrintLine(Say(" CHECK THE SETUP(S) (ADDRESS > 0 AND MODE = T/L) !",
                           " KOLLA INST\x8ELLNINGARNA (ADRESS > 0 OCH MODE = T/L) !"));
    // Marks the table as scanned, so a retry keeps the first call's expectation.
    A[0] = 1;
    nothingFound = true;
  } else if (n > count) {
    console::Print(Say(" HAVE LOCATED MORE DEVICES THAN IS ",
                       " HAR HITTAT FLER INSTRUMENT \x8EN F\x99RV\x8ENTAT "));
    console::PrintLine(Say("EXPECTED FOR THIS APPLICATION !", "F\x99R DENNA APPLIKATION !"));
  } else if (n < count) {
    console::Print(Say(" UNABLE TO LOCATE THE EXPECTED NUMBER OF DEVICES ",
                       " HAR EJ HITTAT TILLR\x8E"
                       "CKLIGT M\x8FNGA INSTRUMENT "));
    console::PrintLine(Say("FOR THIS APPLICATION !", "F\x99R DENNA APPLIKATION !"));
  }

  if (A[0] > 0 && count != 0 && !nothingFound) {
    console::Print(Say(" NUMBER OF FOUND DEVICES:", " ANTAL HITTADE INSTRUMENT:"));
    console::Print(console::ScreenNum(static_cast<int>(A[0])));
    console::Print(Say("- EXPECTED NUMBER OF DEVICES:", "- F\x99RV\x8ENTAT ANTAL INSTRUMENT:"));
    if (lib.ExpectMode == -1) {
      console::Print(" <" + console::ScreenNum(count + 1));
    } else if (lib.ExpectMode == 1) {
      console::Print(" >" + console::ScreenNum(count - 1));
    } else {
      console::Print(console::ScreenNum(count));
    }
    console::PrintLine();
  }

  console::PrintLine();
  console::Alarm();
  PrintRetryPrompt();
}

}  // namespace

void FindAddress(const std::int16_t& Expect) {
  if (Help("FindAddress")) return;
  // A retry scans again under the stored expectation: a loop, so an operator who
  // retries for a long time costs no stack.
  std::int16_t expect = Expect;
  for (;;) {
    if (lib.Address[0] == 0) SetExpectation(expect);
    expect = 0;
    if (lib.ExpectCount > kEntries) ExpectationOutOfRange();
    if (ScanOnce()) return;
    ReportRejected();
    QuitOnEsc("bus scan rejected");
  }
}

}  // namespace gpib
