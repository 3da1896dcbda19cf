#pragma once
// One section of the driver configuration file as every transport sees it, the error
// that names the file, the line and the key, and the readers of the value kinds. Each
// transport reads and checks its own sections and its own address with these, so a
// fault in them is a configuration error before the terminal is touched.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bus {

// A configuration that cannot be used. what() is the whole message, e.g.
//   /etc/hfcal/gpib.conf:7: key "pad": "x1" is not a number
struct ConfigError : std::runtime_error {
  ConfigError(std::string file, int line, std::string key, const std::string& problem);
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string key;
  std::string problem;
};

struct ConfigEntry {
  std::string key;  // lower case
  std::string value;
  int line = 0;
};

struct ConfigSection {
  std::string name;  // as written
  int line = 0;
  std::vector<ConfigEntry> entries;
};

// "text" in double quotes, as the messages show values.
std::string Quote(std::string_view text);

// The values of one section; every fault throws a ConfigError at the entry's line.
struct SectionReader {
  const std::string& file;
  const ConfigSection& section;

  [[noreturn]] void Fail(const ConfigEntry& e, const std::string& problem) const;
  long Integer(const ConfigEntry& e, long lo, long hi) const;
  double Real(const ConfigEntry& e, double lo, double hi) const;
  bool Boolean(const ConfigEntry& e) const;  // yes/no, on/off, true/false, 1/0
  [[noreturn]] void Unknown(const ConfigEntry& e, std::string_view known) const;
};

// What a transport read from its own sections, handed to every board that uses it.
struct TransportSettings {
  virtual ~TransportSettings() = default;
};

}  // namespace bus
