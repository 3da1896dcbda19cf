#pragma once
// The bus trace: one line per driver call, appended to the file named by HFCAL_TRACE
// (opened when the driver is reset) and kept in memory for tests. A technician sends
// the file when something goes wrong, so each line is written and flushed at once.
//
// Line format (fields separated by one blank, always in this order; [..] only when the
// call has it):
//
//   t=<seconds>+<seconds> <call> ud=<n> [pad=<n>] [<arg>=<value>] [data="<bytes>" [datalen=<n>]]
//       -> ibsta=0x<hhhh> iberr=<n> ibcnt=<n> [wire="<bytes>" [wiretail="<bytes>" wirelen=<n>]]
//       [note="<text>" [notetail="<text>" notelen=<n>]]
//
// all on one line. t is the start of the call in seconds since the first call after the
// driver was reset, on the driver's clock (virtual in tests), then "+" and how long the call
// took, both with 6 decimals; pad is the device's
// primary address when the call started (not shown for ibpad, whose iberr holds it); arg is name=
// (ibfind), pad= (ibpad: the new address), tmo= (ibtmo), mask=0x<hhhh> (ibwait), max= (ibrd) or
// spb=0x<hh> (ibrsp: the status byte); data is what was written or read; wire is what the backend
// put on its link (adapter commands; a gateway's RPC calls with link id, flags and
// reason codes); note is the backend's explanation of a failure, or of what it did to
// recover before a call that then went well (an adapter restart, a write sent again). A line
// stays short whatever a peer sends: data shows at most its first 128 bytes and then its
// whole length (datalen=); wire and note longer than 512 bytes show their first 256 and,
// as wiretail= and notetail=, their last 256 (how a long wait ended), then their length
// (wirelen=, notelen=). The entries kept in memory hold the bytes whole. Bytes are
// escaped: \" \\ \r \n \t, and \xHH for other bytes outside 0x20..0x7E. Examples:
//
//   t=0.000000+0.000000 ibfind ud=2 name="VORDEV1" -> ibsta=0x0100 iberr=0 ibcnt=0
//   t=0.000100+0.000000 ibpad ud=2 pad=4 -> ibsta=0x0100 iberr=1 ibcnt=0
//   t=0.001000+0.000000 ibwrt ud=2 pad=4 data="ID?" -> ibsta=0x0100 iberr=0 ibcnt=3
//   t=0.001000+0.000000 ibrd ud=2 pad=4 max=255 data="ID QRT80,V1.01\n" -> ibsta=0x2100 iberr=0
//       ibcnt=15
//   t=3.001000+3.000000 ibrd ud=2 pad=5 max=255 data="" -> ibsta=0xc100 iberr=6 ibcnt=0
//
// A read that ended in an error with bytes is followed by a line of the library that took
// them as a reply without its end:
//
//   t=3.001000+0.000000 ReadDevice ud=2 pad=9 -> ibsta=0xc100 iberr=6 ibcnt=3
//       note="reply taken without its end"
//
// A file opened by the driver starts with a comment line "# hfcal bus trace <UTC time>".
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace gpib {

struct TraceEntry {
  double time = 0;
  double took = 0;   // seconds from the start of the call to its end
  std::string call;  // "ibwrt"
  int ud = 0;
  int pad = -1;     // address when the call started; -1: not a device call
  std::string arg;  // "tmo=11", "" when none
  bool hasData = false;
  std::string data;  // raw bytes (escaped only when formatted)
  std::int16_t ibsta = 0, iberr = 0, ibcnt = 0;
  std::string wire;
  std::string note;
};

struct TraceState {
  std::string path;  // "" when no file is written
  std::FILE* file = nullptr;
  std::string openError;   // why the file could not be opened
  std::string writeError;  // why a line could not be written (the file is closed then)
  std::deque<TraceEntry> entries;
  std::size_t limit = 100000;  // oldest entries are dropped beyond this
};

// How much of a field a trace line shows (see above).
inline constexpr std::size_t kTraceDataHead = 128;
inline constexpr std::size_t kTraceTextHead = 256;  // and as much of the end

std::string TraceEscape(std::string_view bytes);
std::string FormatTrace(const TraceEntry& entry);

// Closes any file, forgets the entries and opens `path` for appending ("" for none).
void TraceReset(TraceState& trace, const std::string& path);
void TraceRecord(TraceState& trace, TraceEntry entry);
// Closes the file; the entries and the errors stay for the program to read.
void TraceClose(TraceState& trace);

// The library took the bytes of the last call, a read that ended in an error, as a reply
// without its end: a line of its own after the read's, named ReadDevice, with the read's
// descriptor, address and status words and note="reply taken without its end".
void TraceReplyWithoutEnd(TraceState& trace);

// The driver's trace (see driver.hpp), for tests and tools.
const std::deque<TraceEntry>& TraceEntries();
std::vector<std::string> TraceLines();
void ClearTrace();
// Why the file named by HFCAL_TRACE could not be opened or written to the end ("" when
// it was, or none named). A failed write (a full disk) closes the file: the lines before
// it stay whole.
std::string TraceFileError();
// The file the trace is being written to ("" when none is).
std::string TraceFilePath();
// The data of every ibwrt, in order (optionally only to one address).
std::vector<std::string> TracedWrites(int pad = -1);

}  // namespace gpib
