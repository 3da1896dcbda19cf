// The simulated bench as a transport: its descriptor and the reading of its sections.
#include "sim/transport.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "base/text.hpp"
#include "bus/bus_facts.hpp"
#include "bus/config_section.hpp"

namespace sim {

using bus::ConfigError;
using bus::ConfigSection;
using bus::Quote;
using bus::SectionReader;
using bus::TransportSettings;

namespace {

// Carries a Setup through the bus library as opaque TransportSettings. MakeSettings wraps the
// bench read from the configuration, the board configuration holds the pointer, and SetupOf casts
// it back when a board is opened.
struct BenchSettings final : TransportSettings {
  explicit BenchSettings(Setup s) : setup(std::move(s)) {}
  Setup setup;
};

// Expects the name already in upper case. The dot is part of the prefix, so SIMX is not claimed,
// while a bare "SIM." is and then gets its number checked in ReadSections.
bool OwnsSection(std::string_view upper) {
  return upper == "SIM" || upper.starts_with("SIM.");
}

// Goes over the entries twice, first for the type and then for everything else, so the order of
// keys within a section does not matter. The finished instrument is appended to the set-up.
void ReadInstrument(const std::string& file, const ConfigSection& s, int pad, Setup& setup) {
  SectionReader r{file, s};
  InstrumentSetup inst;
  inst.pad = pad;
  // The type decides the defaults, so read it first.
  for (const auto& e : s.entries) {
    if (e.key != "type") continue;
    std::string t = base::Lower(e.value);
    if (t == "mainframe") {
      // Replaces the whole set-up, so anything read from other keys before this point would be
      // lost.
      inst = Mainframe(pad);
    } else if (t != "instrument") {
      r.Fail(e, Quote(e.value) + " is not mainframe or instrument");
    }
  }
  // A mainframe keeps the id that Mainframe gave it. An id key in the second pass overrides either
  // default.
  if (!inst.mainframe) inst.id = "ID SIMINSTRUMENT,V1.0";
  for (const auto& e : s.entries) {
    static const std::map<std::string, int> compartments = {
        {"left", 0}, {"center", 1}, {"right", 2}};
    if (e.key == "type") continue;
    if (e.key == "id") {
      inst.id = e.value;
    } else if (compartments.count(e.key) && inst.mainframe) {
      // An empty string stands for a compartment without a plug-in. Other models are stored in
      // upper case, so 73k19 becomes 73K19.
      std::string model = base::Lower(e.value) == "empty" ? "" : base::Upper(e.value);
      if (model.size() > 16) r.Fail(e, Quote(e.value) + " is not a plug-in model");
      inst.plugins[static_cast<std::size_t>(compartments.at(e.key))] = model;
    } else if (e.key.size() >= 2 && e.key.size() <= 4 && inst.mainframe &&
               kCompartmentLetters.find(base::UpperChar(e.key[0])) != std::string_view::npos &&
               std::all_of(e.key.begin() + 1, e.key.end(),
                           [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
      // The key is a letter and one to three digits: l56 gives the position of L in
      // kCompartmentLetters and the number 56. That position is the compartment's index in the
      // constants.
      auto comp = kCompartmentLetters.find(base::UpperChar(e.key[0]));
      int number = std::atoi(e.key.c_str() + 1);
      inst.constants[comp][number] = static_cast<float>(r.Real(e, -1e6, 1e6));
    } else if ((e.key == "rounds" || e.key == "ignores") && inst.mainframe) {
      // A list of constants, compartment letter and number, separated by blanks or commas.
      std::string list = e.value;
      // With commas turned into blanks, the stream splits on both: "L53, R181" gives L53 and R181.
      std::replace(list.begin(), list.end(), ',', ' ');
      std::istringstream words(list);
      for (std::string one; words >> one;) {
        // The length is tested before the first character is looked up, and it also limits the
        // number to three digits, which atoi can hold.
        const auto comp = one.size() >= 2 && one.size() <= 4
                              ? kCompartmentLetters.find(base::UpperChar(one[0]))
                              : std::string_view::npos;
        // The search for a non-digit starts after the letter. The indexing below relies on Fail
        // not returning, since npos is no compartment.
        if (comp == std::string_view::npos ||
            one.find_first_not_of("0123456789", 1) != std::string::npos)
          r.Fail(e, Quote(one) + " is not a constant (a compartment letter and a number: L53)");
        auto& set = e.key == "rounds" ? inst.roundsToTenth[comp] : inst.ignoresWrites[comp];
        set.insert(std::atoi(one.c_str() + 1));
      }
    } else if (e.key == "trailing" && inst.mainframe) {
      // One constant and the text its answers end in: "L53 JUNK".
      const std::string one = e.value.substr(0, e.value.find(' '));
      const auto comp = one.size() >= 2 && one.size() <= 4
                            ? kCompartmentLetters.find(base::UpperChar(one[0]))
                            : std::string_view::npos;
      // What follows the first blank is the text, so it may contain blanks itself. "L53 JUNK"
      // gives L53 and JUNK; a value without a blank leaves the text empty and is refused.
      const std::string_view text =
          base::Trim(std::string_view(e.value).substr(std::min(one.size(), e.value.size())));
      if (comp == std::string_view::npos ||
          one.find_first_not_of("0123456789", 1) != std::string::npos || text.empty())
        r.Fail(e, Quote(e.value) + " is not a constant and a text (L53 JUNK)");
      inst.trailing[comp][std::atoi(one.c_str() + 1)] = std::string(text);
    } else if (e.key == "strap" && inst.mainframe) {
      inst.strap = r.Boolean(e);
    } else if (e.key == "init_busy" && inst.mainframe) {
      inst.initBusy = r.Real(e, 0, 3600);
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
      // Keys meant for a mainframe also end here when the instrument is not one, because their
      // branches test for it. The list of accepted keys therefore depends on the type.
      r.Unknown(e, inst.mainframe
                       ? "type, id, left, center, right, <L|C|R><number>, rounds, ignores, "
                         "trailing, strap, init_busy, cal_busy, silent, slow, garbage, "
                         "vanish_after"
                       : "type, id, silent, slow, garbage, vanish_after");
    }
  }
  setup.instruments.push_back(std::move(inst));
}

// No sections at all give the default bench, whereas a lone [SIM] adds no instrument to the new
// Setup.
std::shared_ptr<const TransportSettings> ReadSections(
    const std::vector<const ConfigSection*>& sections, const std::string& file) {
  if (sections.empty()) return MakeSettings(DefaultSetup());
  Setup bench;
  std::map<int, int> lines;
  for (const ConfigSection* s : sections) {
    const std::string upper = base::Upper(s->name);
    if (upper == "SIM") {
      for (const auto& e : s->entries) {
        if (e.key != "empty") SectionReader{file, *s}.Unknown(e, "empty");
        // The value is read just to check that it is a boolean; the result is not kept.
        SectionReader{file, *s}.Boolean(e);
      }
      continue;
    }
    // Skips "SIM.", which relies on the section having passed OwnsSection.
    std::string_view n = std::string_view(upper).substr(4);
    bool digits = !n.empty() && n.size() <= 2 && std::all_of(n.begin(), n.end(), [](char ch) {
      return std::isdigit(static_cast<unsigned char>(ch));
    });
    // One or two digits are taken as the address, so SIM.4 gives 4; anything else, such as SIM.123
    // or SIM.X, becomes -1 for the check below.
    int pad = digits ? std::atoi(std::string(n).c_str()) : -1;
    if (!bus::ValidPad(pad))
      throw ConfigError(file, s->line, "",
                        "[" + s->name + "]: the instrument section needs an address " +
                            std::to_string(bus::kFirstPad) + ".." + std::to_string(bus::kLastPad) +
                            " (e.g. [SIM.4])");
    // Compares addresses rather than names, so [SIM.4] and [SIM.04] count as the same instrument.
    if (lines.count(pad)) throw ConfigError(file, s->line, "", "[" + s->name + "] given twice");
    lines[pad] = s->line;
    ReadInstrument(file, *s, pad, bench);
  }
  return MakeSettings(bench);
}

}  // namespace

// Copies the set-up, so the caller's object, like the local one in ReadSections, need not outlive
// the call.
std::shared_ptr<const TransportSettings> MakeSettings(const Setup& setup) {
  return std::make_shared<const BenchSettings>(setup);
}

// The cast yields null for a null pointer as well as for another transport's settings, so both
// take the fallback. Otherwise the reference points into the settings object and is valid just as
// long as that lives.
const Setup& SetupOf(const TransportSettings* settings) {
  if (const auto* own = dynamic_cast<const BenchSettings*>(settings)) return own->setup;
  // Static, because a reference to it is returned.
  static const Setup fallback = DefaultSetup();
  return fallback;
}

// Built once, on the first call. Each open creates a new Bench from the board's settings, so
// boards do not share instrument state through this function.
const bus::Descriptor& TransportDescriptor() {
  static const bus::Descriptor d{
      .scheme = "sim",
      .name = "simulated bench",
      .open = [](std::string_view, const bus::BoardConfig& board, const base::Deadline&,
                 std::string&) -> std::unique_ptr<bus::Bus> {
        // Each call brings the driver's clock with its deadline; between calls the bench
        // reads the console's, which the driver's is in the programs and the tests.
        return std::make_unique<Bench>(SetupOf(board.settings.get()));
      },
      .ownsSection = OwnsSection,
      .readSections = ReadSections,
  };
  return d;
}

void RegisterTransport() {
  bus::RegisterTransport(TransportDescriptor());
}

}  // namespace sim
