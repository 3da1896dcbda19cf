/*
 * Converts a VISA resource name into the interface string that serves the same GPIB bus, or into a
 * sentence saying why it cannot. FromVisaName splits the name at "::" and chooses by its first
 * word: TCPIP names go on to FromTcpip, GPIB names are settled on the spot, and the rest are
 * refused, by kind where the prefix is known. Each refusal passes through Refused, so exactly one
 * of the two result strings is filled.
 */
#include "gpib/visa.hpp"

#include <vector>

#include "base/text.hpp"

namespace gpib {

namespace {

constexpr const char* kServed =
    "the VISA names served are TCPIP[N]::HOST::gpibN[::INSTR] or ::INTFC (a VXI-11 "
    "LAN/GPIB gateway) and GPIB[N]::INTFC (linux-gpib)";

// The parts between "::"; a host in brackets (an IPv6 address) is one part.
std::vector<std::string> Parts(std::string_view value) {
  // "TCPIP::[::1]::gpib0" gives "TCPIP", "[::1]" and "gpib0". A bracket counts only at the start
  // of a part and only when it is closed; otherwise it is ordinary text.
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '[' && part.empty()) {
      const std::size_t close = value.find(']', i);
      if (close != std::string_view::npos) {
        part = std::string(value.substr(i, close - i + 1));
        i = close;
        continue;
      }
    }
    if (value.substr(i, 2) == "::") {
      parts.push_back(part);
      part.clear();
      // Steps over the second colon; the loop's own increment takes the first.
      ++i;
      continue;
    }
    part += value[i];
  }
  // Pushed even when empty, so the result has at least one part and callers can use front() and
  // back() without a check.
  parts.push_back(part);
  return parts;
}

bool Digits(std::string_view text) {
  // True for empty text as well: that lets a class word go without a board number, and callers
  // that need a digit must test for empty themselves.
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A host name or IPv4 address, or an IPv6 address in brackets: anything else (a slash, a
// port, a query) would become part of the converted address and fail there, in terms the
// person who wrote the VISA name never used.
bool HostName(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2)
               .find_first_not_of(
                   "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ:.%") ==
           std::string_view::npos;
  }
  return !host.empty() && host.front() != '-' && host.front() != '.' &&
         host.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
             std::string_view::npos;
}

// linux-gpib's board indices.
constexpr int kLastBoard = 15;

// The resource class word with its optional board number: "TCPIP0" is TCPIP, board "0".
bool ClassIs(const std::string& word, std::string_view name) {
  // The prefix test comes first because substr throws when the word is shorter than the name.
  // "GPIB-VXI" is not class GPIB, as "-VXI" is not digits; it is refused further on by its own
  // entry.
  return base::Upper(word).starts_with(name) && Digits(std::string_view(word).substr(name.size()));
}

VisaInterface Refused(std::string_view value, const std::string& why) {
  return {"", "\"" + std::string(value) + "\" " + why + "; " + kServed};
}

VisaInterface FromTcpip(std::string_view value, std::vector<std::string> p) {
  // The resource class at the end may be left out; it is then INSTR.
  std::string suffix = "INSTR";
  // Only a third or later part can be the class, so in "TCPIP::INSTR" the word INSTR is taken as
  // the host. At least two parts remain after the pop.
  if (const std::string last = base::Upper(p.back());
      p.size() > 2 && (last == "INSTR" || last == "INTFC" || last == "SOCKET")) {
    suffix = last;
    p.pop_back();
  }
  if (suffix == "SOCKET") return Refused(value, "is a raw socket");
  if (p.size() < 2 || p[1].empty()) return Refused(value, "names no host");
  if (!HostName(p[1]))
    return Refused(value, "names no host: \"" + p[1] +
                              "\" is not a host name or an IP address (a port or a path has "
                              "no place in it)");
  if (p.size() > 3) return Refused(value, "is not a VISA name of a GPIB bus");
  if (p.size() == 2)
    return Refused(value, suffix == "INSTR" ? "names a LAN instrument (inst0), not a GPIB bus"
                                            : "names no GPIB bus (gpibN)");
  const std::string& device = p[2];
  const std::string lower = base::Lower(device);
  if (lower.starts_with("hislip")) return Refused(value, "is a HiSLIP instrument");
  // Has to come before the digits test below, which would call "gpib0,4" a LAN instrument. For
  // that name the advice is to drop ",4".
  if (const std::size_t comma = device.find(',');
      lower.starts_with("gpib") && comma != std::string::npos)
    return Refused(value, "names a device on the bus (\"" + device +
                              "\"); hfcal scans the bus itself and needs the bus: drop \"" +
                              device.substr(comma) + "\"");
  // The length test catches a bare "gpib", whose empty number would pass Digits.
  if (lower.size() == 4 || !lower.starts_with("gpib") || !Digits(lower.substr(4)))
    return Refused(value, "names a LAN instrument (\"" + device + "\"), not a GPIB bus");
  return {"vxi11://" + p[1] + "/" + device, ""};
}

}  // namespace

bool IsVisaName(std::string_view value) {
  const std::size_t sep = value.find("::");
  return sep != std::string_view::npos && sep > 0 && base::UpperChar(value[0]) >= 'A' &&
         base::UpperChar(value[0]) <= 'Z' && value.find("://") == std::string_view::npos;
}

VisaInterface FromVisaName(std::string_view value) {
  const std::vector<std::string> p = Parts(value);
  const std::string& word = p.front();
  if (ClassIs(word, "TCPIP")) return FromTcpip(value, p);
  if (ClassIs(word, "GPIB")) {
    const std::string board = word.size() > 4 ? word.substr(4) : "0";
    // The length is tested first so that std::stoi never sees a number too big for an int, on
    // which it throws. ClassIs has already made sure that there are only digits.
    if (board.size() > 2 || std::stoi(board) > kLastBoard)
      return Refused(value, "names board " + board + "; linux-gpib's boards are GPIB0 to GPIB" +
                                std::to_string(kLastBoard));
    if (p.size() == 2 && base::Upper(p[1]) == "INTFC") return {"linux-gpib:" + board, ""};
    // "GPIB0::4::INSTR" ends here, and the refusal offers "GPIB0::INTFC" in its place.
    if (p.size() >= 2 && !p[1].empty() && Digits(p[1]))
      return Refused(value, "names the device at address " + p[1] +
                                ", not a bus; hfcal scans the bus itself: GPIB" + board +
                                "::INTFC");
    return Refused(value, "is not a VISA name of a GPIB bus");
  }
  const struct {
    const char* prefix;
    const char* what;
  } others[] = {{"USB", "a USB instrument"},
                {"ASRL", "a serial port (ASRL)"},
                {"GPIB-VXI", "a GPIB-VXI frame"},
                {"VXI", "a VXI instrument"},
                {"PXI", "a PXI instrument"}};
  for (const auto& other : others) {
    // Only the start of the word is compared, so board numbers need no handling: "USB0" matches
    // "USB".
    if (base::Upper(word).starts_with(other.prefix))
      return Refused(value, std::string("is ") + other.what);
  }
  return Refused(value, "is not a VISA name hfcal knows");
}

}  // namespace gpib
