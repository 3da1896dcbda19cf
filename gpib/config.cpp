#include "gpib/config.hpp"
#include "gpib/visa.hpp"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "base/text.hpp"
#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"

namespace gpib {

namespace {

// The largest driver configuration read; a real one is a few hundred bytes.
constexpr long kMaxConfigBytes = 64 * 1024;

using base::Lower;
using base::Trim;
using base::Upper;
using bus::ConfigEntry;
using bus::ConfigSection;
using bus::Quote;
using bus::SectionReader;

bool IsBoardName(std::string_view upper) {
  if (upper.size() < 5 || upper.substr(0, 4) != "GPIB") return false;
  return std::all_of(upper.begin() + 4, upper.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

// Collects sections (also those without keys, which the parser does not report) and
// their keys with line numbers.
struct Collector {
  std::string_view text;
  std::size_t pos = 0;
  int nextLine = 1;
  int line = 0;  // line of the text last handed to the parser
  bool atLineStart = true;
  std::vector<ConfigSection> sections;
  std::map<std::string, std::size_t> index;  // upper-case name -> sections
  std::optional<ConfigError> error;
  std::string file;

  // header: the name comes from a [section] line, where a second one is an error (its
  // keys would merge silently into the first).
  ConfigSection& Open(std::string_view name, int atLine, bool header = false) {
    std::string key = Upper(name);
    auto it = index.find(key);
    if (it != index.end()) {
      ConfigSection& s = sections[it->second];
      if (header)
        Fail(atLine, "",
             "section [" + std::string(name) + "] given twice (also on line " +
                 std::to_string(s.line) + ")");
      return s;
    }
    index[key] = sections.size();
    sections.push_back({std::string(name), atLine, {}});
    return sections.back();
  }

  void Fail(int atLine, std::string key, const std::string& problem) {
    if (!error) error.emplace(file, atLine, std::move(key), problem);
  }
};

char* Reader(char* str, int num, void* stream) {
  auto& c = *static_cast<Collector*>(stream);
  if (c.pos >= c.text.size() || num < 2) return nullptr;
  std::size_t room = static_cast<std::size_t>(num - 1);
  std::size_t nl = c.text.find('\n', c.pos);
  std::size_t len = (nl == std::string_view::npos ? c.text.size() : nl + 1) - c.pos;
  len = std::min(len, room);
  std::string_view chunk = c.text.substr(c.pos, len);
  std::copy(chunk.begin(), chunk.end(), str);
  str[len] = '\0';
  c.pos += len;
  c.line = c.nextLine;
  if (c.atLineStart) {
    std::string_view t = Trim(chunk);
    if (!t.empty() && t.front() == '[') {
      auto close = t.find(']');
      if (close != std::string_view::npos) c.Open(Trim(t.substr(1, close - 1)), c.line, true);
    }
  }
  c.atLineStart = !chunk.empty() && chunk.back() == '\n';
  if (c.atLineStart) ++c.nextLine;
  return str;
}

int Handler(void* user, const char* section, const char* name, const char* value) {
  auto& c = *static_cast<Collector*>(user);
  std::string_view sec = Trim(section ? section : "");
  if (sec.empty()) {
    c.Fail(c.line, Lower(name ? name : ""), "key outside any [section]");
    return 1;
  }
  ConfigSection& s = c.Open(sec, c.line);
  std::string key = Lower(Trim(name ? name : ""));
  for (const auto& e : s.entries) {
    if (e.key == key) {
      // A continuation line of a multi-line value reaches us as the same key again.
      c.Fail(c.line, key,
             "given twice in [" + s.name + "] (also on line " + std::to_string(e.line) + ")");
      return 1;
    }
  }
  s.entries.push_back({key, std::string(Trim(value ? value : "")), c.line});
  return 1;
}

void ReadBoard(Collector& c, const ConfigSection& s, Config& out) {
  SectionReader r{c.file, s};
  BoardConfig b;
  b.name = Upper(s.name);
  b.file = c.file;
  b.line = s.line;
  const ConfigEntry* interface = nullptr;
  for (const auto& e : s.entries) {
    if (e.key == "interface") {
      interface = &e;
      b.interface = e.value;
      b.interfaceLine = e.line;
    } else if (e.key == "pad") {
      b.pad = static_cast<int>(r.Integer(e, bus::kFirstPad, bus::kLastPad));
    } else {
      r.Unknown(e, "interface, pad");
    }
  }
  if (!interface)
    throw ConfigError(c.file, s.line, "interface",
                      "board [" + s.name + "] needs an interface (e.g. interface = sim)");
  if (IsVisaName(b.interface)) {
    VisaInterface visa = FromVisaName(b.interface);
    if (!visa.problem.empty()) r.Fail(*interface, visa.problem);
    b.interface = std::move(visa.interface);
  }
  std::string scheme, address;
  SplitInterface(b.interface, scheme, address);
  const auto& registry = bus::Registry();
  auto transport = std::find_if(registry.begin(), registry.end(),
                                [&](const bus::Descriptor& d) { return d.scheme == scheme; });
  if (transport == registry.end()) {
    std::string names;
    for (const auto& d : registry) names += (names.empty() ? "" : ", ") + std::string(d.scheme);
    r.Fail(*interface, "unknown interface " + Quote(b.interface) + " (known: " + names + ")");
  }
  // Each transport knows its own addresses: a fault in one is found now, not when the
  // board is opened with the menus on the screen.
  if (transport->checkAddress) {
    const std::string problem = transport->checkAddress(address);
    if (!problem.empty()) r.Fail(*interface, Quote(b.interface) + ": " + problem);
  }
  out.boards.push_back(std::move(b));
}

void ReadDevice(Collector& c, const ConfigSection& s, Config& out) {
  SectionReader r{c.file, s};
  if (!ValidName(s.name))
    throw ConfigError(c.file, s.line, "",
                      "device name [" + s.name + "] must be 1 to 64 letters, digits, _ - .");
  DeviceConfig d;
  d.name = Upper(s.name);
  d.file = c.file;
  d.line = s.line;
  bool havePad = false;
  for (const auto& e : s.entries) {
    if (e.key == "board") {
      d.board = Upper(e.value);
    } else if (e.key == "pad") {
      d.pad = static_cast<int>(r.Integer(e, bus::kFirstPad, bus::kLastPad));
      havePad = true;
    } else if (e.key == "timeout") {
      d.timeout = static_cast<int>(r.Integer(e, 0, bus::kTimeoutCodes - 1));
    } else {
      r.Unknown(e, "board, pad, timeout");
    }
  }
  // A device found by the bus scan gets its address there, so a section without one is
  // enough; it starts at address 1 like a freshly configured device name.
  if (!havePad) d.pad = kDefaultDevicePad;
  out.devices.push_back(std::move(d));
}

}  // namespace

void SplitInterface(std::string_view value, std::string& scheme, std::string& address) {
  value = Trim(value);
  auto colon = value.find(':');
  scheme = Lower(value.substr(0, colon));
  address.clear();
  if (colon == std::string_view::npos) return;
  std::string_view rest = value.substr(colon + 1);
  if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
  address = std::string(rest);
}

Config BuiltinConfig() {
  // The simulated bench, which the programs register (sim/transport.hpp): a board
  // without settings of its transport gets the default bench.
  Config c;
  BoardConfig b;
  b.name = "GPIB0";
  b.interface = "sim";
  c.boards.push_back(b);
  DeviceConfig d;
  d.name = "VORDEV1";
  d.pad = 1;
  d.timeout = 13;
  c.devices.push_back(d);
  return c;
}

const bus::TransportSettings* Config::Settings(std::string_view scheme) const {
  auto it = transports.find(scheme);
  return it == transports.end() ? nullptr : it->second.get();
}

Config ParseConfig(std::string_view text, const std::string& file) {
  // One line per key: an indented line is a key of its own, not a continuation.
  ini_allow_multiline = false;
  {
    std::size_t start = 0, number = 1;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      std::size_t len = (nl == std::string_view::npos ? text.size() : nl) - start;
      if (len > 190)
        throw ConfigError(file, static_cast<int>(number), "", "line longer than 190 characters");
      // The parser would end the line there and cut the value without a word.
      if (text.substr(start, len).find('\0') != std::string_view::npos)
        throw ConfigError(file, static_cast<int>(number), "", "a NUL byte in the line");
      if (nl == std::string_view::npos) break;
      start = nl + 1;
      ++number;
    }
  }
  Collector c;
  c.text = text;
  c.file = file;
  int rc = ini_parse_stream(Reader, &c, Handler, &c);
  if (c.error) throw *c.error;
  if (rc > 0) throw ConfigError(file, rc, "", "not a [section], a key = value or a comment");
  if (rc < 0) throw ConfigError(file, 0, "", "cannot be parsed");

  Config out;
  out.source = file;
  const auto& transports = bus::Registry();
  std::vector<std::vector<const ConfigSection*>> owned(transports.size());
  for (const auto& s : c.sections) {
    std::string upper = Upper(s.name);
    auto owner = std::find_if(transports.begin(), transports.end(),
                              [&](const auto& d) { return d.ownsSection && d.ownsSection(upper); });
    if (owner != transports.end()) {
      owned[static_cast<std::size_t>(owner - transports.begin())].push_back(&s);
    } else if (upper == "HFCAL") {
      for (const auto& e : s.entries) out.program.push_back({e.key, e.value, e.line});
    } else if (IsBoardName(upper)) {
      ReadBoard(c, s, out);
    } else {
      ReadDevice(c, s, out);
    }
  }
  for (std::size_t i = 0; i < transports.size(); ++i)
    if (transports[i].readSections)
      out.transports[std::string(transports[i].scheme)] =
          transports[i].readSections(owned[i], file);
  for (auto& b : out.boards) {
    std::string scheme, address;
    SplitInterface(b.interface, scheme, address);
    auto it = out.transports.find(scheme);
    if (it != out.transports.end()) b.settings = it->second;
  }
  for (const auto& d : out.devices) {
    bool found = std::any_of(out.boards.begin(), out.boards.end(),
                             [&](const BoardConfig& b) { return b.name == d.board; });
    if (!found) {
      // Point at the board key when there is one, else at the device's section.
      int line = d.line;
      const auto& sec = c.sections[c.index.at(d.name)];
      for (const auto& e : sec.entries)
        if (e.key == "board") line = e.line;
      throw ConfigError(file, line, "board",
                        "board " + Quote(d.board) + " of device [" + sec.name +
                            "] is not defined (no [" + d.board + "] section)");
    }
  }
  return out;
}

void CheckTransportsAvailable(const Config& config) {
  for (const auto& b : config.boards) {
    std::string scheme, address;
    SplitInterface(b.interface, scheme, address);
    const bus::Descriptor* d = bus::FindTransport(scheme);
    if (!d || !d->unavailable) continue;
    const std::string why = d->unavailable();
    if (!why.empty())
      throw ConfigError(
          b.file, b.interfaceLine, "interface",
          Quote(b.interface) + ": " + std::string(d->name) + " is not available: " + why);
  }
}

namespace {

// What to do about a configuration that cannot be opened, by how it was found.
constexpr const char* kNamedAdvice =
    " (HFCAL_GPIB_CONF names it: name a file this user can read, or unset it)";
constexpr const char* kFoundAdvice =
    " (let this user read it, or name a readable configuration in HFCAL_GPIB_CONF)";

Config ReadConfigFile(const std::string& path, const char* advice) {
  // A regular file of a sensible size, checked before anything is read: a device
  // (/dev/zero) would be read for ever, a FIFO would block, a directory reads as empty.
  // Opened without blocking, so that a FIFO cannot hold the open itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    throw ConfigError(path, 0, "", std::string("cannot be read: ") + std::strerror(errno) + advice);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const std::string tooLarge =
      "cannot be read: larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB";
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw ConfigError(path, 0, "", "cannot be read: not a regular file");
  if (st.st_size > kMaxConfigBytes) throw ConfigError(path, 0, "", tooLarge);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw ConfigError(path, 0, "", std::string("cannot be read (") + std::strerror(errno) + ")");
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (text.size() > static_cast<std::size_t>(kMaxConfigBytes))
      throw ConfigError(path, 0, "", tooLarge);
  }
  Config config = ParseConfig(text, path);
  CheckTransportsAvailable(config);
  return config;
}

}  // namespace

Config LoadConfigFile(const std::string& path) {
  return ReadConfigFile(path, "");
}

std::string FindConfigFile() {
  if (const char* env = std::getenv("HFCAL_GPIB_CONF"); env && *env) return env;
  std::vector<std::string> candidates;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    candidates.push_back(std::string(xdg) + "/hfcal/gpib.conf");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    candidates.push_back(std::string(home) + "/.config/hfcal/gpib.conf");
  }
  candidates.push_back("/etc/hfcal/gpib.conf");
  for (const auto& p : candidates) {
    // Looked at without opening: a FIFO there must not block the search. Only a name
    // that is not there passes the search on; one there that cannot be read (a mode of
    // 000, a hfcal folder this user may not enter, a link to nothing) is the
    // configuration meant, and reading it says why it cannot be used: the built-in bench
    // in its place would be taken for the instruments. A place this user cannot look
    // into at all (another user's HOME) holds nothing meant for it.
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) return p;
    if (errno == ENOENT || errno == ENOTDIR) continue;
    if (errno != EACCES) return p;
    const std::string folder = p.substr(0, p.rfind('/'));
    if (::lstat(folder.c_str(), &st) == 0) return p;
  }
  return {};
}

Config LoadConfig() {
  std::string path = FindConfigFile();
  if (path.empty()) return BuiltinConfig();
  const char* env = std::getenv("HFCAL_GPIB_CONF");
  return ReadConfigFile(path, env && *env ? kNamedAdvice : kFoundAdvice);
}

}  // namespace gpib
