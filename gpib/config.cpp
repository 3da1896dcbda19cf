#include "gpib/config.hpp"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "console/text.hpp"
#include "gpib/backend/backend.hpp"
#include "gpib/backend/bus_facts.hpp"

namespace gpib {

namespace {

// Shortest time from INIT to its service request that the bench accepts (seconds).
constexpr double kMinInitBusy = 0.001;

using console::Lower;
using console::Trim;
using console::Upper;

std::string Quote(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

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

struct Entry {
  std::string key;  // lower case
  std::string value;
  int line = 0;
};

struct Section {
  std::string name;  // as written
  int line = 0;
  std::vector<Entry> entries;
};

// Collects sections (also those without keys, which the parser does not report) and
// their keys with line numbers.
struct Collector {
  std::string_view text;
  std::size_t pos = 0;
  int nextLine = 1;
  int line = 0;  // line of the text last handed to the parser
  bool atLineStart = true;
  std::vector<Section> sections;
  std::map<std::string, std::size_t> index;  // upper-case name -> sections
  std::optional<ConfigError> error;
  std::string file;

  Section& Open(std::string_view name, int atLine) {
    std::string key = Upper(name);
    auto it = index.find(key);
    if (it != index.end()) return sections[it->second];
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
      if (close != std::string_view::npos) c.Open(Trim(t.substr(1, close - 1)), c.line);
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
  Section& s = c.Open(sec, c.line);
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

struct Reading {
  Collector& c;
  const Section& s;

  [[noreturn]] void Fail(const Entry& e, const std::string& problem) const {
    throw ConfigError(c.file, e.line, e.key, problem);
  }

  long Integer(const Entry& e, long lo, long hi) const {
    std::string_view v = e.value;
    bool digits =
        !v.empty() && v.size() <= 9 &&
        std::all_of(v.begin() + (v[0] == '-' || v[0] == '+'), v.end(),
                    [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }) &&
        v.size() > static_cast<std::size_t>(v[0] == '-' || v[0] == '+');
    if (!digits) Fail(e, Quote(e.value) + " is not a whole number");
    long n = std::strtol(e.value.c_str(), nullptr, 10);
    if (n < lo || n > hi)
      Fail(e,
           Quote(e.value) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return n;
  }

  double Real(const Entry& e, double lo, double hi) const {
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(e.value.c_str(), &end);
    if (e.value.empty() || end != e.value.c_str() + e.value.size() || errno == ERANGE ||
        !std::isfinite(v))
      Fail(e, Quote(e.value) + " is not a number");
    if (v < lo || v > hi)
      Fail(e,
           Quote(e.value) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
  }

  bool Boolean(const Entry& e) const {
    std::string v = Lower(e.value);
    if (v == "yes" || v == "on" || v == "true" || v == "1") return true;
    if (v == "no" || v == "off" || v == "false" || v == "0") return false;
    Fail(e, Quote(e.value) + " is not yes or no");
  }

  [[noreturn]] void Unknown(const Entry& e, std::string_view known) const {
    Fail(e, "unknown key in [" + s.name + "] (known: " + std::string(known) + ")");
  }
};

void ReadBoard(Collector& c, const Section& s, Config& out) {
  Reading r{c, s};
  BoardConfig b;
  b.name = Upper(s.name);
  b.file = c.file;
  b.line = s.line;
  const Entry* interface = nullptr;
  for (const auto& e : s.entries) {
    if (e.key == "interface") {
      interface = &e;
      b.interface = e.value;
    } else if (e.key == "pad") {
      b.pad = static_cast<int>(r.Integer(e, bus::kFirstPad, bus::kLastPad));
    } else {
      r.Unknown(e, "interface, pad");
    }
  }
  if (!interface)
    throw ConfigError(c.file, s.line, "interface",
                      "board [" + s.name + "] needs an interface (e.g. interface = sim)");
  std::string scheme, address;
  SplitInterface(b.interface, scheme, address);
  const auto& registry = backend::Registry();
  bool known = std::any_of(registry.begin(), registry.end(),
                           [&](const backend::Descriptor& d) { return d.scheme == scheme; });
  if (!known) {
    std::string names;
    for (const auto& d : registry) names += (names.empty() ? "" : ", ") + std::string(d.scheme);
    r.Fail(*interface, "unknown interface " + Quote(b.interface) + " (known: " + names + ")");
  }
  out.boards.push_back(std::move(b));
}

void ReadDevice(Collector& c, const Section& s, Config& out) {
  Reading r{c, s};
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

void ReadSimInstrument(Collector& c, const Section& s, int pad, sim::Setup& setup) {
  Reading r{c, s};
  sim::InstrumentSetup inst;
  inst.pad = pad;
  // The type decides the defaults, so read it first.
  for (const auto& e : s.entries) {
    if (e.key != "type") continue;
    std::string t = Lower(e.value);
    if (t == "mainframe") {
      inst = sim::Mainframe(pad);
    } else if (t != "instrument") {
      r.Fail(e, Quote(e.value) + " is not mainframe or instrument");
    }
  }
  if (!inst.mainframe) inst.id = "ID SIMINSTRUMENT,V1.0";
  for (const auto& e : s.entries) {
    static const std::map<std::string, int> compartments = {
        {"left", 0}, {"center", 1}, {"right", 2}};
    if (e.key == "type") continue;
    if (e.key == "id") {
      inst.id = e.value;
    } else if (compartments.count(e.key) && inst.mainframe) {
      std::string model = Lower(e.value) == "empty" ? "" : Upper(e.value);
      if (model.size() > 16) r.Fail(e, Quote(e.value) + " is not a plug-in model");
      inst.plugins[static_cast<std::size_t>(compartments.at(e.key))] = model;
    } else if (e.key.size() >= 2 && e.key.size() <= 4 && inst.mainframe &&
               sim::kCompartmentLetters.find(console::UpperChar(e.key[0])) !=
                   std::string_view::npos &&
               std::all_of(e.key.begin() + 1, e.key.end(),
                           [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
      auto comp = sim::kCompartmentLetters.find(console::UpperChar(e.key[0]));
      int number = std::atoi(e.key.c_str() + 1);
      inst.constants[comp][number] = static_cast<float>(r.Real(e, -1e6, 1e6));
    } else if (e.key == "strap" && inst.mainframe) {
      inst.strap = r.Boolean(e);
    } else if (e.key == "init_busy" && inst.mainframe) {
      inst.initBusy = r.Real(e, 0, 3600);
      // The request must come after the program has emptied the poll queue and begun to
      // wait; one that is already there is taken by those polls and the wait never ends.
      if (inst.initBusy < kMinInitBusy)
        r.Fail(e, Quote(e.value) +
                      " is too short: the request would come before the wait for it"
                      " (at least 0.001 seconds)");
    } else if (e.key == "cal_busy" && inst.mainframe) {
      inst.calBusy = r.Real(e, 0, 3600);
    } else if (e.key == "silent") {
      inst.faults.silent = r.Boolean(e);
    } else if (e.key == "slow") {
      inst.faults.slow = r.Real(e, 0, 3600);
    } else if (e.key == "garbage") {
      inst.faults.garbage = r.Boolean(e);
    } else if (e.key == "vanish_after") {
      inst.faults.vanishAfter = static_cast<int>(r.Integer(e, 0, 1000000));
    } else {
      r.Unknown(e, inst.mainframe
                       ? "type, id, left, center, right, <L|C|R><number>, strap, init_busy, "
                         "cal_busy, silent, slow, garbage, vanish_after"
                       : "type, id, silent, slow, garbage, vanish_after");
    }
  }
  setup.instruments.push_back(std::move(inst));
}

}  // namespace

ConfigError::ConfigError(std::string f, int l, std::string k, const std::string& p)
    : std::runtime_error(f + (l > 0 ? ":" + std::to_string(l) : std::string()) + ": " +
                         (k.empty() ? std::string() : "key \"" + k + "\": ") + p),
      file(std::move(f)),
      line(l),
      key(std::move(k)),
      problem(p) {}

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
  return SimConfig(sim::DefaultSetup());
}

Config SimConfig(const sim::Setup& setup) {
  Config c;
  c.sim = std::make_shared<const sim::Setup>(setup);
  BoardConfig b;
  b.name = "GPIB0";
  b.interface = "sim";
  b.sim = c.sim;
  c.boards.push_back(b);
  DeviceConfig d;
  d.name = "VORDEV1";
  d.pad = 1;
  d.timeout = 13;
  c.devices.push_back(d);
  return c;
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
  sim::Setup bench;
  bool customBench = false;
  std::map<int, int> simLines;
  for (const auto& s : c.sections) {
    std::string upper = Upper(s.name);
    if (upper == "SIM") {
      customBench = true;
      for (const auto& e : s.entries) {
        if (e.key != "empty") Reading{c, s}.Unknown(e, "empty");
        Reading{c, s}.Boolean(e);
      }
    } else if (upper.rfind("SIM.", 0) == 0) {
      customBench = true;
      std::string_view n = std::string_view(upper).substr(4);
      bool digits = !n.empty() && n.size() <= 2 && std::all_of(n.begin(), n.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch));
      });
      int pad = digits ? std::atoi(std::string(n).c_str()) : -1;
      if (!bus::ValidPad(pad))
        throw ConfigError(file, s.line, "",
                          "[" + s.name + "]: the instrument section needs an address " +
                              std::to_string(bus::kFirstPad) + ".." +
                              std::to_string(bus::kLastPad) + " (e.g. [SIM.4])");
      if (simLines.count(pad)) throw ConfigError(file, s.line, "", "[" + s.name + "] given twice");
      simLines[pad] = s.line;
      ReadSimInstrument(c, s, pad, bench);
    } else if (IsBoardName(upper)) {
      ReadBoard(c, s, out);
    } else {
      ReadDevice(c, s, out);
    }
  }
  out.sim = std::make_shared<const sim::Setup>(customBench ? bench : sim::DefaultSetup());
  for (auto& b : out.boards) b.sim = out.sim;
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

Config LoadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(path, 0, "", "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ConfigError(path, 0, "", "cannot be read");
  return ParseConfig(text.str(), path);
}

std::string FindConfigFile() {
  if (const char* env = std::getenv("HFCAL_GPIB_CONF"); env && *env) return env;
  std::vector<std::string> candidates;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    candidates.push_back(std::string(xdg) + "/hfcal/gpib.conf");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    candidates.push_back(std::string(home) + "/.config/hfcal/gpib.conf");
  }
  candidates.push_back("/etc/hfcal/gpib.conf");
  for (const auto& p : candidates) {
    std::ifstream f(p);
    if (f) return p;
  }
  return {};
}

Config LoadConfig() {
  std::string path = FindConfigFile();
  if (path.empty()) return BuiltinConfig();
  return LoadConfigFile(path);
}

}  // namespace gpib
