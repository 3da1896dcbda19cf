/*
 * Turns driver calls into one-line records, appends them to a file while one is open and queues
 * the entries in memory. TraceReset sets the file; TraceRecord then formats an entry with
 * FormatTrace, passes the line to WriteOut and queues the entry. A null file pointer means memory
 * only. That is also the state after a failed open, a failed write or TraceClose, so recording
 * goes on in each case.
 */
#include "gpib/trace.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace gpib {

std::string TraceEscape(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Unsigned first: a plain char may be negative, and the shift below would then index outside
    // the digit table. Byte 0x8E gives c >> 4 = 8 and c & 15 = 14, hence \x8e.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c >= 0x20 && c <= 0x7e) {
          out.push_back(static_cast<char>(c));
        } else {
          out += "\\x";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        }
    }
  }
  return out;
}

namespace {

// A field's bytes, escaped: at most `head` of them, then (with `tail`) the last `tail`
// bytes as NAMEtail="...", and the whole length as NAMElen=N when there were more.
std::string Field(std::string_view name, std::string_view bytes, std::size_t head,
                  std::size_t tail = 0) {
  const std::string n(name);
  // With a head and a tail of 256 each, 512 bytes are shown whole; at 513 the tail starts one byte
  // after the head ends, so the two never overlap.
  if (bytes.size() <= head + tail) return " " + n + "=\"" + TraceEscape(bytes) + "\"";
  std::string out = " " + n + "=\"" + TraceEscape(bytes.substr(0, head)) + "\"";
  if (tail > 0) out += " " + n + "tail=\"" + TraceEscape(bytes.substr(bytes.size() - tail)) + "\"";
  return out + " " + n + "len=" + std::to_string(bytes.size());
}

}  // namespace

std::string FormatTrace(const TraceEntry& e) {
  char head[80];
  std::snprintf(head, sizeof head, "t=%.6f+%.6f ", e.time, e.took);
  std::string line = head + e.call + " ud=" + std::to_string(e.ud);
  // ibpad names the new address; the old one is in its iberr.
  if (e.pad >= 0 && e.call != "ibpad") line += " pad=" + std::to_string(e.pad);
  if (!e.arg.empty()) line += " " + e.arg;
  if (e.hasData) line += Field("data", e.data, kTraceDataHead);
  char status[80];
  // ibsta goes through the unsigned 16-bit type because a status with its top bit set is negative:
  // widened directly, 0xc100 would print as 0xffffc100.
  std::snprintf(status, sizeof status, " -> ibsta=0x%04x iberr=%d ibcnt=%d",
                static_cast<unsigned>(static_cast<std::uint16_t>(e.ibsta)), e.iberr, e.ibcnt);
  line += status;
  if (!e.wire.empty()) line += Field("wire", e.wire, kTraceTextHead, kTraceTextHead);
  if (!e.note.empty()) line += Field("note", e.note, kTraceTextHead, kTraceTextHead);
  return line;
}

namespace {

// Writes and flushes `text`; a failure is kept and ends the file.
void WriteOut(TraceState& trace, const std::string& text) {
  if (!trace.file) return;
  const bool ok = std::fwrite(text.data(), 1, text.size(), trace.file) == text.size() &&
                  std::fflush(trace.file) == 0;
  if (ok) return;
  // Taken before the string work and fclose, which may change errno.
  const int err = errno;
  trace.writeError = trace.path + ": " + std::strerror(err);
  std::fclose(trace.file);
  trace.file = nullptr;
}

}  // namespace

void TraceReset(TraceState& trace, const std::string& path) {
  if (trace.file) std::fclose(trace.file);
  trace.file = nullptr;
  trace.entries.clear();
  trace.openError.clear();
  trace.writeError.clear();
  trace.path = path;
  if (path.empty()) return;
  trace.file = std::fopen(path.c_str(), "a");
  if (!trace.file) {
    trace.openError = path + ": " + std::strerror(errno);
    return;
  }
  std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  std::tm tm{};
  if (gmtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // A failure here already closes the file and fills writeError, while openError stays empty.
  WriteOut(trace, std::string("# hfcal bus trace ") + stamp + "\n");
}

void TraceClose(TraceState& trace) {
  if (trace.file) std::fclose(trace.file);
  trace.file = nullptr;
}

void TraceRecord(TraceState& trace, TraceEntry entry) {
  if (trace.file) {
    // Formatted before the entry is moved into the queue, which may leave its strings empty.
    std::string line = FormatTrace(entry);
    line.push_back('\n');
    WriteOut(trace, line);
  }
  trace.entries.push_back(std::move(entry));
  while (trace.entries.size() > trace.limit) trace.entries.pop_front();
}

void TraceReplyWithoutEnd(TraceState& trace) {
  if (trace.entries.empty()) return;
  const TraceEntry& read = trace.entries.back();
  TraceEntry e;
  // The new entry starts where the read ended: a read at 1.5 s that took 3 s gives
  // t=4.500000+0.000000.
  e.time = read.time + read.took;
  e.call = "ReadDevice";
  e.ud = read.ud;
  e.pad = read.pad;
  e.ibsta = read.ibsta;
  e.iberr = read.iberr;
  e.ibcnt = read.ibcnt;
  e.note = "reply taken without its end";
  TraceRecord(trace, std::move(e));
}

}  // namespace gpib
