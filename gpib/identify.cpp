// Device identification: binds a device name of the driver configuration to the first
// unbound instrument of the address table whose answer to a query contains the expected
// text. The bound entry moves to the front of the table, behind the entries bound before.
#include <string>
#include <utility>

#include "console/console.hpp"
#include "console/numtext.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/prompts.hpp"

namespace gpib {

namespace {

// Identification queries get one step less than the default timeout, so that a silent
// instrument costs one read attempt only.
constexpr int kQueryTimeoutCode = 11;

// First unbound entry, or n + 1 when every entry is bound.
int FirstUnbound() {
  const AddressTable& A = lib.Address;
  const int n = A[0];
  for (int k = 1; k <= n; ++k) {
    if (A[k] >= 0) return k;
  }
  return n + 1;
}

void Bind(int entry, std::int16_t DEV) {
  AddressTable& A = lib.Address;
  A[entry] = static_cast<std::int16_t>(-A[entry]);
  A[entry + AddressTable::kMaxEntries] = DEV;
  ibtmo(DEV, gpib::settings.Timeout);
  CheckError();
}

void PrintFullTable() {
  console::PrintLine();
  console::Alarm();
  console::PrintLine(Say(" CAN NOT CONFIGURE MORE DEVICES THAN FOUND ON THE BUS !",
                         " KAN EJ KONFIGURERA FLERA INSTRUMENT \x8EN SOM FINNS P\x8F BUSSEN !"));
  console::PrintLine(Say(" NUMBER OF FOUND DEVICES:", " ANTAL HITTADE INSTRUMENT:") +
                     console::ScreenNum(static_cast<int>(lib.Address[0])));
}

void PrintMismatch(const std::string& IDToDevice, const std::string& IDFromDevice) {
  const bool swedish = gpib::settings.Swedish != 0;
  console::PrintLine();
  console::Alarm();
  console::PrintLine(Say(" EXPECTED ID-RESPONSE FROM DEVICE NOT FOUND ! ",
                         " F\x99RV\x8ENTAT ID-SVAR FR\x8FN INSTRUMENT EJ FUNNET !"));
  console::PrintLine();
  console::PrintLine(Say("             ID QUERY: ", "          FR\x8FGA: ") + Quoted(IDToDevice));
  console::PrintLine(Say("    EXPECTED RESPONSE: ", " F\x99RV\x8ENTAT SVAR: ") +
                     Quoted(IDFromDevice));
  console::Print(Say(" RECEIVED RESPONSE(S): ", "  MOTTAGET SVAR: "));
  const AddressTable& A = lib.Address;
  bool first = true;
  for (int k = 1; k <= A[0]; ++k) {
    if (A[k] <= 0) continue;
    if (!first) console::Print(std::string(swedish ? 17 : 23, ' '));
    console::PrintLine(Quoted(console::InPlace(lib.IDResponse[static_cast<std::size_t>(k)])));
    first = false;
  }
  if (first) console::PrintLine();
  console::PrintLine();
}

}  // namespace

bool ConfigDeviceOnce(std::string& Device, const std::string& IDToDevice, std::string& IDFromDevice,
                      std::int16_t& DEV) {
  if (Help("ConfigDevice")) return false;

  if (Device.empty()) {
    // A bus with a single instrument: bind the first unbound entry without a query.
    std::string name = gpib::settings.DefaultDevice;  // a copy: the setting stays
    FindDevice(name, DEV);
    if (DEV < 0) {
      DEV = 0;
      return false;
    }
    const int f = FirstUnbound();
    if (f <= lib.Address[0]) {
      ibpad(DEV, lib.Address[f]);
      Bind(f, DEV);
      return false;
    }
    // Nothing unbound (an empty table, or every entry taken): binding anything would
    // break the table, so this is a failed binding.
    DEV = 0;
    PrintFullTable();
  } else {
    bool quiet = false;
    if (!IDFromDevice.empty() && IDFromDevice.front() == '!') {
      quiet = true;
      IDFromDevice.erase(0, 1);
    }
    FindDevice(Device, DEV);
    if (DEV < 0) {
      DEV = 0;
      return false;
    }
    ibtmo(DEV, kQueryTimeoutCode);
    CheckError();

    AddressTable& A = lib.Address;
    const int n = A[0];
    const int f = FirstUnbound();
    if (n < f) {
      DEV = 0;
      if (quiet) return false;
      PrintFullTable();
    } else {
      for (int j = f; j <= n; ++j) {
        ibpad(DEV, A[j]);
        WriteDevice(DEV, IDToDevice);
        std::string answer;
        ReadDevice(DEV, answer);
        std::uint8_t poll = 0;
        ibrsp(DEV, poll);
        CheckError();
        lib.IDResponse[static_cast<std::size_t>(j)] = answer;
        if (!answer.empty() && answer.find(IDFromDevice) != std::string::npos) {
          std::swap(A[f], A[j]);
          Bind(f, DEV);
          return false;
        }
      }
      DEV = 0;
      if (quiet) return false;
      PrintMismatch(IDToDevice, IDFromDevice);
    }
  }

  PrintRetryPrompt();
  QuitOnEsc("device identification failed");
  return true;
}

void ConfigDevice(std::string& Device, const std::string& IDToDevice, std::string& IDFromDevice,
                  std::int16_t& DEV) {
  // A retry scans the bus again and repeats the identification; a loop, so a long
  // series of retries costs no stack.
  while (ConfigDeviceOnce(Device, IDToDevice, IDFromDevice, DEV)) FindAddress(0);
}

}  // namespace gpib
