// Device write, read and query with their operator prompts, the syntax check and the
// guard against an unset device identifier.
#include <string>

#include "console/console.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/driver_state.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/prompts.hpp"

namespace gpib {

namespace {

constexpr std::size_t kReadBuffer = 255;
constexpr int kReadAttempts = 5;
constexpr int kSyntaxTimeout = 9;  // 100 ms per wait for the instrument's request
constexpr int kLongTimeout = 10;   // above this a silent device gets one read attempt

}  // namespace

std::int16_t DeviceNotDefined(std::int16_t DEV) {
  if (Help("DeviceNotDefined")) return 0;
  if (DEV > 0) return 0;
  console::PrintLine();
  console::Alarm();
  console::PrintLine(Say(" PROGRAM ERROR - DEVICE IDENTIFIER VARABLE NOT DEFINED !",
                         " PROGRAM FEL - INSTRUMENT/ADRESS VARIABEL EJ DEFINIERAD !"));
  console::Print(Say(" PRESS <Y> TO CONTINUE - ANY OTHER KEY TO QUIT",
                     " TRYCK P\x8F <J> F\x99R ATT FORTS\x8ETTA - ANNAN TANGENT F\x99R ATT SLUTA"));
  console::Print(" ... ");
  const std::string key = OneKey();
  // Only the language's letter goes on: ENTER gives an empty text, which is no answer.
  const std::string_view yes = gpib::settings.Swedish ? "Jj" : "Yy";
  if (key.size() == 1 && yes.find(key[0]) != std::string_view::npos) return 1;
  console::EndProgram(console::ExitStatus::ProgramError,
                      "device identifier not defined (" + std::to_string(DEV) + ")");
}

void WriteDevice(std::int16_t DEV, const std::string& WRT) {
  if (Help("WriteDevice")) return;
  if (DeviceNotDefined(DEV) == 1) return;
  ibwrt(DEV, WRT);
  CheckError();
  if (lib.Debug == 1) console::PrintLine(WRT);
  if (drv.ibsta >= 0 && (drv.ibsta & CMPL)) {
    if (lib.Debug == 2) CheckSyntax(DEV, WRT);
    return;
  }
  if (drv.ibsta >= 0) return;
  console::Alarm();
  console::PrintLine();
  console::Print(Say(" PRESS <ESC> TO QUIT OR ANY OTHER KEY TO CONTINUE",
                     " TRYCK P\x8F <ESC> F\x99R ATT AVBRYTA, ELLER ANNAN TANGENT F\x99R ATT "
                     "FORTS\x8ETTA"));
  console::Print(" ... ");
  QuitOnEsc("write failed: quit at the prompt");
}

void ReadDevice(std::int16_t DEV, std::string& RD) {
  if (Help("ReadDevice")) return;
  if (DeviceNotDefined(DEV) == 1) return;
  RD.assign(kReadBuffer, ' ');
  bool success = false;
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    ibrd(DEV, RD);
    CheckError();
    // The bytes are the reply however the read ended; the END bit says whether it was
    // whole. An instrument that never signals the end of its message ends every read in
    // the timeout, and is read that way. Other errors are no reply: there ibcnt may hold
    // the system's error number, or a count from an earlier call, not bytes of this one.
    if (drv.ibcnt > 0 && (drv.ibsta >= 0 || drv.iberr == EABO)) {
      success = true;
      if (drv.ibsta < 0) TraceReplyWithoutEnd(Driver().trace);
      break;
    }
    if (attempt != 1) continue;
    // Find the device's timeout code: setting the default hands back the previous one.
    ibtmo(DEV, gpib::settings.Timeout);
    const bool known = drv.ibsta >= 0;  // otherwise iberr holds an error, not a code
    const std::int16_t previous = drv.iberr;
    CheckError();
    if (!known) continue;
    if (previous != gpib::settings.Timeout) {
      ibtmo(DEV, previous);
      CheckError();
    }
    if (previous > kLongTimeout) {
      drv.ibsta = -1;
      break;
    }
  }
  if (!success) {
    console::Alarm();
    console::PrintLine(Say(" READ CYCLE FAILED - OPERATION ABORTED",
                           " L\x8ES RUTIN MISSLYCKADES - RUTINEN AVBRUTEN"));
    RD.clear();
    drv.ibcnt = 0;  // the reply is empty, so is its count
    return;
  }
  RD.resize(static_cast<std::size_t>(drv.ibcnt));
  if (!RD.empty() && RD.back() == '\n') {
    RD.pop_back();
    --drv.ibcnt;
  }
  if (!RD.empty() && RD.back() == '\r') {
    RD.pop_back();
    --drv.ibcnt;
  }
}

std::string AskDevice(std::int16_t DEV, const std::string& WRT) {
  if (Help("AskDevice$")) return {};
  WriteDevice(DEV, WRT);
  std::string reply;
  ReadDevice(DEV, reply);
  if (drv.ibcnt == 0)
    console::PrintLine(Say(" QUERY: ", " FR\x8FGA: ") + std::string(1, console::Quote) + WRT +
                       std::string(1, console::Quote));
  return reply;
}

void CheckSyntax(std::int16_t DEV, const std::string& WRT) {
  if (Help("CheckSyntax")) return;
  if (DeviceNotDefined(DEV) == 1) return;
  lib.SyntaxFlag = 0;
  ibtmo(DEV, kSyntaxTimeout);
  // Time for the instrument to raise its request; the outcome is not needed.
  const int waits = lib.Debug == 0 ? 4 : 2;
  for (int i = 0; i < waits; ++i) ibwait(DEV, TIMO | RQS);
  std::uint8_t status = 0;
  ibrsp(DEV, status);
  CheckError();
  if (bus::IsSyntaxError(status)) {
    console::Alarm();
    lib.SyntaxFlag = 1;
    if (lib.Debug != 0) console::PrintLine();
    console::PrintLine(Say(" *** SYNTAX ERROR ***", " *** SYNTAX FEL ***"));
    if (lib.Debug == 1) {
      console::PrintLine("-> " + WRT);
      console::PrintLine(Say("PROGRAM STOPPED", " PROGRAMMET STOPPAT"));
      ibtmo(DEV, gpib::settings.Timeout);
      console::EndProgram(console::ExitStatus::ProgramError, "syntax error in \"" + WRT + "\"");
    }
  }
  ibtmo(DEV, gpib::settings.Timeout);
}

}  // namespace gpib
