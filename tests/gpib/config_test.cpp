// The driver configuration: the file format, its errors, the lookup order and the
// simulated bench it describes.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "console/console.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/sim_board.hpp"
#include "sim/transport.hpp"

namespace {

namespace fs = std::filesystem;

// Section names and the value of `board` are folded to upper case: [vordev1] comes back as VORDEV1
// and gpib0 as GPIB0. A semicolon after a value starts a comment, so the interface ends at its
// port number.
TEST(Config, ReadsBoardsDevicesAndTheBench) {
  const char* text =
      "; bench at the repair desk\n"
      "[GPIB0]\n"
      "interface = prologix-tcp://10.1.2.3:1234   ; the adapter\n"
      "\n"
      "[vordev1]\n"
      "  board = gpib0\n"
      "  pad = 7\n"
      "  timeout = 12\n"
      "[DMM]\n"
      "pad = 22\n"
      "[SIM.7]\n"
      "type = mainframe\n"
      "id = ID W81,V2\n"
      "left = empty\n"
      "right = 73K19\n"
      "R56 = -.45\n"
      "strap = on\n"
      "trailing = r56 V, as read\n"
      "[SIM.12]\n"
      "id = ID OTHER\n"
      "slow = 2.5\n";
  // The second argument is a label for messages; no file of that name has to exist, because the
  // parser works on the text it is handed.
  gpib::Config c = gpib::ParseConfig(text, "gpib.conf");
  ASSERT_EQ(c.boards.size(), 1u);
  EXPECT_EQ(c.boards[0].name, "GPIB0");
  EXPECT_EQ(c.boards[0].interface, "prologix-tcp://10.1.2.3:1234");
  ASSERT_EQ(c.devices.size(), 2u);
  EXPECT_EQ(c.devices[0].name, "VORDEV1");
  EXPECT_EQ(c.devices[0].board, "GPIB0");
  EXPECT_EQ(c.devices[0].pad, 7);
  EXPECT_EQ(c.devices[0].timeout, 12);
  EXPECT_EQ(c.devices[0].line, 5);
  EXPECT_EQ(c.devices[1].timeout, 13) << "the default code";
  // The [SIM.n] sections are not boards or devices. They are kept as settings under the key "sim",
  // and SetupOf turns those into the bench.
  const sim::Setup& bench = sim::SetupOf(c.Settings("sim"));
  ASSERT_EQ(bench.instruments.size(), 2u);
  // Instruments keep the order of their sections, so index 0 is [SIM.7] and index 1 is [SIM.12].
  // The address comes from the section name, not from a key.
  const auto& mf = bench.instruments[0];
  EXPECT_TRUE(mf.mainframe);
  EXPECT_EQ(mf.pad, 7);
  EXPECT_EQ(mf.id, "ID W81,V2");
  EXPECT_EQ(mf.plugins[0], "");
  EXPECT_EQ(mf.plugins[1], "73K11") << "the default";
  // The constants of the R side sit at index 2, keyed by their number. The literal needs its f:
  // the comparison is exact, and the double -.45 is not equal to the float nearest to it.
  EXPECT_EQ(mf.constants[2].at(56), -.45f);
  EXPECT_TRUE(mf.strap);
  // The name in front of the text may be in lower case (r56), while the text after it keeps its
  // case and its comma.
  EXPECT_EQ(mf.trailing[2].at(56), "V, as read");
  // [SIM.12] has no `type`, and without one an instrument is not a mainframe.
  EXPECT_FALSE(bench.instruments[1].mainframe);
  EXPECT_EQ(bench.instruments[1].faults.slow, 2.5);
}

// The smallest file that points hfcal at an adapter: the scan finds the address.
TEST(Config, ADeviceSectionAloneTakesTheDefaultsOfAFreshDeviceName) {
  // The section has no keys at all, yet a device must result: board GPIB0, address 1 and timeout
  // code 13 all come from defaults. Its line is that of the header, the third of the text.
  const gpib::Config c = gpib::ParseConfig(
      "[GPIB0]\ninterface = prologix-tcp://192.168.1.50\n[VORDEV1]\n", "gpib.conf");
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0].name, "VORDEV1");
  EXPECT_EQ(c.devices[0].board, "GPIB0");
  EXPECT_EQ(c.devices[0].pad, 1);
  EXPECT_EQ(c.devices[0].timeout, 13);
  EXPECT_EQ(c.devices[0].line, 3);
}

// The scheme is folded to lower case and the address is left as written. Both "://" and a plain
// ":" separate the two, and a value without a separator is all scheme with an empty address.
TEST(Config, SplitsTheInterfaceIntoSchemeAndAddress) {
  struct Case {
    const char* value;
    const char* scheme;
    const char* address;
  };
  const Case cases[] = {
      {"sim", "sim", ""},
      {"prologix-tcp://bench-7:1234", "prologix-tcp", "bench-7:1234"},
      {"prologix-serial:///dev/ttyUSB0?baud=115200", "prologix-serial", "/dev/ttyUSB0?baud=115200"},
      {"linux-gpib:0", "linux-gpib", "0"},
      {"SIM", "sim", ""},
  };
  for (const auto& c : cases) {
    // Both results are output parameters. Fresh strings in each round keep the answer of one case
    // from passing as the answer of the next.
    std::string scheme, address;
    gpib::SplitInterface(c.value, scheme, address);
    EXPECT_EQ(scheme, c.scheme) << c.value;
    EXPECT_EQ(address, c.address) << c.value;
  }
}

// VISA resource names of a GPIB bus become the interface that serves it; every other
// VISA name is refused with the reason and the forms that work.
TEST(Config, VisaNamesOfABusBecomeItsInterface) {
  // The number after TCPIP is dropped, the closing INSTR or INTFC may be left out for a gateway,
  // and case does not matter. A bracketed IPv6 address keeps its brackets, and the "::" inside
  // them does not split the name. GPIB without a number means board 0.
  const struct {
    const char* value;
    const char* interface;
  } served[] = {
      {"TCPIP::192.168.1.60::gpib0::INSTR", "vxi11://192.168.1.60/gpib0"},
      {"TCPIP0::gw.lab::gpib1", "vxi11://gw.lab/gpib1"},
      {"tcpip1::gw.lab::gpib0::intfc", "vxi11://gw.lab/gpib0"},
      {"TCPIP::[fe80::1]::gpib0::INSTR", "vxi11://[fe80::1]/gpib0"},
      {"GPIB::INTFC", "linux-gpib:0"},
      {"GPIB1::INTFC", "linux-gpib:1"},
      {"GPIB15::INTFC", "linux-gpib:15"},
      {"gpib0::intfc", "linux-gpib:0"},
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.value);
    // The translation happens while parsing, so the stored interface is already the translated one
    // and a reader of the configuration never meets the VISA name.
    const gpib::Config config =
        gpib::ParseConfig(std::string("[GPIB0]\ninterface = ") + c.value + "\n", "f.conf");
    ASSERT_EQ(config.boards.size(), 1u);
    EXPECT_EQ(config.boards[0].interface, c.interface);
  }
  // Each refusal ends with this same text, so the table below holds just the part that differs
  // between the names.
  const std::string forms =
      "; the VISA names served are TCPIP[N]::HOST::gpibN[::INSTR] or ::INTFC (a VXI-11 "
      "LAN/GPIB gateway) and GPIB[N]::INTFC (linux-gpib)";
  // The board number is checked as written as well as by value: 16 is the first one beyond the
  // range, and 007 is refused for its leading zeros although 7 would be in range.
  const struct {
    const char* value;
    std::string why;
  } refused[] = {
      {"TCPIP::gw.lab::gpib0,4::INSTR",
       "names a device on the bus (\"gpib0,4\"); hfcal scans the bus itself and needs the bus: "
       "drop \",4\""},
      {"GPIB0::4::INSTR",
       "names the device at address 4, not a bus; hfcal scans the bus itself: GPIB0::INTFC"},
      {"TCPIP::scope.lab::INSTR", "names a LAN instrument (inst0), not a GPIB bus"},
      {"TCPIP::scope.lab::inst0::INSTR", "names a LAN instrument (\"inst0\"), not a GPIB bus"},
      {"TCPIP::scope.lab::hislip0::INSTR", "is a HiSLIP instrument"},
      {"TCPIP::scope.lab::5025::SOCKET", "is a raw socket"},
      {"USB0::0x0957::0x1755::MY123::INSTR", "is a USB instrument"},
      {"ASRL/dev/ttyUSB0::INSTR", "is a serial port (ASRL)"},
      {"VXI0::1::INSTR", "is a VXI instrument"},
      {"FOO::BAR", "is not a VISA name hfcal knows"},
      // Refused as written, not as the interface it would have become.
      {"TCPIP0::a/b::gpib0::INSTR",
       "names no host: \"a/b\" is not a host name or an IP address (a port or a path has no "
       "place in it)"},
      {"TCPIP::gw.lab:1024::gpib0",
       "names no host: \"gw.lab:1024\" is not a host name or an IP address (a port or a path "
       "has no place in it)"},
      {"GPIB20::INTFC", "names board 20; linux-gpib's boards are GPIB0 to GPIB15"},
      {"GPIB16::INTFC", "names board 16; linux-gpib's boards are GPIB0 to GPIB15"},
      {"GPIB007::INTFC", "names board 007; linux-gpib's boards are GPIB0 to GPIB15"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value);
    try {
      gpib::ParseConfig(std::string("[GPIB0]\ninterface = ") + c.value + "\n", "f.conf");
      // ADD_FAILURE lets the loop go on to the remaining names, where FAIL would return from the
      // test at the first name wrongly accepted.
      ADD_FAILURE() << "accepted";
    } catch (const gpib::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("f.conf:2: key \"interface\": \"") + c.value + "\" " + c.why + forms);
    }
  }
}

// A message starts with the file and the line, and names the key where one is involved. Errors of
// a whole line or section, such as a NUL byte or a section given twice, leave the key part out.
TEST(Config, MalformedFilesNameFileLineAndKey) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because one case holds a NUL byte, at which a C string
    // would end.
    std::string text;
    std::string message;
  };
  const std::string board = "[GPIB0]\ninterface = sim\n";
  const Case cases[] = {
      {"unknown key", board + "[VORDEV1]\npad = 1\nspeed = 9\n",
       "f.conf:5: key \"speed\": unknown key in [VORDEV1] (known: board, pad, timeout)"},
      {"bad number", board + "[VORDEV1]\npad = x1\n",
       "f.conf:4: key \"pad\": \"x1\" is not a whole number"},
      {"number with a tail", board + "[VORDEV1]\npad = 4 5\n",
       "f.conf:4: key \"pad\": \"4 5\" is not a whole number"},
      {"address out of range", board + "[VORDEV1]\npad = 31\n",
       "f.conf:4: key \"pad\": \"31\" is out of range 0..30"},
      {"timeout code out of range", board + "[VORDEV1]\npad = 1\ntimeout = 18\n",
       "f.conf:5: key \"timeout\": \"18\" is out of range 0..17"},
      {"missing board", "[VORDEV1]\npad = 1\n",
       "f.conf:1: key \"board\": board \"GPIB0\" of device [VORDEV1] is not defined (no [GPIB0] "
       "section)"},
      {"device on an undefined board", board + "[VORDEV1]\npad = 1\nboard = GPIB1\n",
       "f.conf:5: key \"board\": board \"GPIB1\" of device [VORDEV1] is not defined (no [GPIB1] "
       "section)"},
      {"unknown interface", "[GPIB0]\ninterface = carrier-pigeon://coop\n",
       "f.conf:2: key \"interface\": unknown interface \"carrier-pigeon://coop\" (known: sim, "
       "prologix-tcp, prologix-serial, linux-gpib, vxi11)"},
      {"board without interface", "[GPIB0]\npad = 0\n",
       "f.conf:1: key \"interface\": board [GPIB0] needs an interface (e.g. interface = sim)"},
      {"key before any section", "pad = 1\n" + board,
       "f.conf:1: key \"pad\": key outside any [section]"},
      {"line without =", "[GPIB0]\ninterface sim\n",
       "f.conf:2: not a [section], a key = value or a comment"},
      {"key given twice", board + "interface = sim\n",
       "f.conf:3: key \"interface\": given twice in [GPIB0] (also on line 2)"},
      {"bench address out of range", board + "[SIM.31]\nid = X\n",
       "f.conf:3: [SIM.31]: the instrument section needs an address 0..30 (e.g. [SIM.4])"},
      {"bench flag not yes or no", board + "[SIM.4]\ntype = mainframe\nstrap = maybe\n",
       "f.conf:5: key \"strap\": \"maybe\" is not yes or no"},
      {"compartment on a plain instrument", board + "[SIM.9]\nleft = 73K19\n",
       "f.conf:4: key \"left\": unknown key in [SIM.9] (known: type, id, silent, slow, garbage, "
       "vanish_after)"},
      {"bad constant", board + "[SIM.4]\ntype = mainframe\nL56 = .3.5\n",
       "f.conf:5: key \"l56\": \".3.5\" is not a decimal number"},
      {"trailing without a text", board + "[SIM.4]\ntype = mainframe\ntrailing = L53\n",
       "f.conf:5: key \"trailing\": \"L53\" is not a constant and a text (L53 JUNK)"},
      {"hexadecimal time", board + "[SIM.4]\ntype = mainframe\nslow = 0x10\n",
       "f.conf:5: key \"slow\": \"0x10\" is not a decimal number"},
      {"infinite time", board + "[SIM.4]\ntype = mainframe\nslow = inf\n",
       "f.conf:5: key \"slow\": \"inf\" is not a decimal number"},
      {"board section twice", board + "[VORDEV1]\npad = 1\n[GPIB0]\npad = 2\n",
       "f.conf:5: section [GPIB0] given twice (also on line 1)"},
      {"device section twice", board + "[VORDEV1]\npad = 1\n[vordev1]\ntimeout = 12\n",
       "f.conf:5: section [vordev1] given twice (also on line 3)"},
      {"NUL byte in a value", board + "[VORDEV1]\npad = 1" + std::string(1, '\0') + "2\n",
       "f.conf:4: a NUL byte in the line"},
      {"bad device name", board + "[VOR DEV]\npad = 1\n",
       "f.conf:3: device name [VOR DEV] must be 1 to 64 letters, digits, _ - ."},
      {"line too long", board + "; " + std::string(200, 'x') + "\n",
       "f.conf:3: line longer than 190 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      gpib::ParseConfig(c.text, "f.conf");
      ADD_FAILURE() << "accepted";
    } catch (const gpib::ConfigError& e) {
      // The texts are compared in full, so a change of wording in the parser has to be made in
      // this table too.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// A caller can use the file, line and key as separate members instead of taking the message apart.
// The path is again just a label, handed through unchanged.
TEST(Config, ErrorCarriesItsPartsForTheCaller) {
  try {
    gpib::ParseConfig("[GPIB0]\ninterface = sim\n[VORDEV1]\npad = x\n", "/etc/hfcal/gpib.conf");
    FAIL();
  } catch (const gpib::ConfigError& e) {
    EXPECT_EQ(e.file, "/etc/hfcal/gpib.conf");
    EXPECT_EQ(e.line, 4);
    EXPECT_EQ(e.key, "pad");
  }
}

// Presence of the section is what counts, not its content. [SIM] without any instrument asks for a
// bus where nobody answers, while a file without a SIM section gets the default bench.
TEST(Config, ABareSimSectionIsAnEmptyBusAndNoneIsTheDefaultBench) {
  auto empty = gpib::ParseConfig("[GPIB0]\ninterface = sim\n[SIM]\n", "f");
  EXPECT_TRUE(sim::SetupOf(empty.Settings("sim")).instruments.empty());
  auto none = gpib::ParseConfig("[GPIB0]\ninterface = sim\n", "f");
  EXPECT_EQ(sim::SetupOf(none.Settings("sim")).instruments.size(),
            sim::DefaultSetup().instruments.size());
}

// The empty `source` is how a caller can tell this configuration from one that was read from a
// file; the lookup tests below rely on it.
TEST(Config, TheBuiltInConfigurationIsTheSimulatedBench) {
  gpib::Config c = gpib::BuiltinConfig();
  ASSERT_EQ(c.boards.size(), 1u);
  EXPECT_EQ(c.boards[0].name, "GPIB0");
  EXPECT_EQ(c.boards[0].interface, "sim");
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0].name, "VORDEV1");
  EXPECT_EQ(c.devices[0].pad, 1);
  EXPECT_EQ(c.source, "");
}

// This goes the whole way from text to bus: the parsed sections build the bench, ibfind opens the
// device at address 6, and the constant set as L53 comes back as the reply to a query.
TEST(Config, TheBenchOfTheFileIsWhatTheDriverTalksTo) {
  console::Reset();
  gpib::ResetDriver(
      gpib::ParseConfig("[GPIB0]\ninterface = sim\n[VORDEV1]\npad = 6\ntimeout = 11\n"
                        "[SIM.6]\ntype = mainframe\nid = ID W82\nL53 = -.95\nstrap = yes\n",
                        "f"));
  std::int16_t ud = gpib::ibfind("VORDEV1");
  gpib::ibwrt(ud, "PATH OFF;LCAL? 53");
  std::string buffer(255, ' ');
  gpib::ibrd(ud, buffer);
  // ibrd writes into the buffer without shortening it, so the reply is its first ibcnt characters
  // and the rest is still spaces.
  EXPECT_EQ(buffer.substr(0, gpib::drv.ibcnt), "-.95\n");
  EXPECT_TRUE(gpib::SimBench()->At(6)->strap());
  // Address 4 is taken on the default bench. Finding it empty shows that the bench of the file
  // replaces the default one and is not added to it.
  EXPECT_EQ(gpib::SimBench()->At(4), nullptr);
  // The driver's state is global, so the configuration of this test has to be put away before
  // another test runs.
  gpib::ResetDriver();
}

// Gives each test an empty folder and an environment without the three variables that steer the
// lookup, so that the settings of the user running the tests cannot change a result. Other
// variables, such as HFCAL_LIBGPIB, are not covered, and a test that sets one must clear it
// itself.
class ConfigLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/hfcal-conf-XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* v : {"HFCAL_GPIB_CONF", "XDG_CONFIG_HOME", "HOME"}) {
      const char* old = getenv(v);
      // The value is copied before unsetenv runs, since the pointer from getenv need not stay
      // valid once the environment changes. nullopt records that the variable was not set, which
      // is not the same as set to nothing.
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Deleting the tree means entering its folders, so a test that takes the permissions off a
    // folder gives them back before it ends.
    fs::remove_all(root);
  }
  // Returns the full path of the file written. `rel` must be relative, because joining an absolute
  // path would discard `root`. The stream is a temporary that closes at the end of its statement,
  // so the text is on disk when the caller goes on.
  std::string Put(const std::string& rel, const std::string& text) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  std::string root;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The three files exist from the start and the variables are set one after the other, from the
// weakest to the strongest. Each step therefore shows that the new place wins over the ones before
// it.
TEST_F(ConfigLookup, FollowsTheOrderEnvironmentXdgHome) {
  std::string home = Put("home/.config/hfcal/gpib.conf", "[GPIB0]\ninterface = sim\n");
  std::string xdg = Put("xdg/hfcal/gpib.conf", "[GPIB0]\ninterface = sim\n");
  std::string env = Put("named.conf", "[GPIB0]\ninterface = sim\n");
  setenv("HOME", (root + "/home").c_str(), 1);
  EXPECT_EQ(gpib::FindConfigFile(), home);
  setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
  EXPECT_EQ(gpib::FindConfigFile(), xdg);
  setenv("HFCAL_GPIB_CONF", env.c_str(), 1);
  EXPECT_EQ(gpib::FindConfigFile(), env);
  EXPECT_EQ(gpib::LoadConfig().source, env);
  // A relative XDG_CONFIG_HOME is no base directory: the one below HOME counts.
  unsetenv("HFCAL_GPIB_CONF");
  setenv("XDG_CONFIG_HOME", "xdg", 1);
  EXPECT_EQ(gpib::FindConfigFile(), home);
}

// Setting the variable states which file is wanted, so a missing one must not fall through to the
// next place. The message has no line number, as nothing was read.
TEST_F(ConfigLookup, ANamedFileThatIsMissingIsAnErrorNotTheBuiltInBench) {
  setenv("HFCAL_GPIB_CONF", (root + "/missing.conf").c_str(), 1);
  try {
    gpib::LoadConfig();
    FAIL();
  } catch (const gpib::ConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              root +
                  "/missing.conf: cannot be read: No such file or directory (HFCAL_GPIB_CONF "
                  "names it: name a file this user can read, or unset it)");
  }
}

// What `look` says when run by a user whom the permission bits stop: this one, or for the
// superuser (whom they do not stop) a child that has become nobody. nullopt when no such
// user can be had here.
std::optional<std::string> AsAUserWhoCannotRead(const std::function<std::string()>& look) {
  // An ordinary user is stopped by the permission bits already, so the question is answered in
  // this process without a fork.
  if (geteuid() != 0) return look();
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    constexpr uid_t kNobody = 65534;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups or its group id. Any failure ends the child with status 2, which the parent turns
    // into nullopt.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const std::string said = look();
    // The child has its own copy of the memory, so its answer has to travel through the pipe.
    [[maybe_unused]] auto n = write(out[1], said.data(), said.size());
    // _exit ends the child on the spot. A return would let it carry on with the remaining tests,
    // and a plain exit would run the handlers and flush the buffers copied from the parent.
    _exit(0);
  }
  // While the parent holds the write end open, the pipe never reports its end and the loop below
  // would not finish.
  close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  // The child is waited for after its answer was read. The other way round, an answer larger than
  // the pipe holds would leave both waiting for each other.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return said;
}

// A configuration that is there but cannot be read is an installation fault that says
// which file and why, never the built-in simulated bench in its place: a mode of 000, a
// hfcal folder the user may not enter, a link to nothing, at each place of the lookup
// order.
TEST_F(ConfigLookup, AConfigurationThatCannotBeReadIsAnErrorNotTheBuiltInBench) {
  const std::string found =
      " (let this user read it, or name a readable configuration in HFCAL_GPIB_CONF)";
  const std::string named =
      " (HFCAL_GPIB_CONF names it: name a file this user can read, or unset it)";
  const std::string conf = "[GPIB0]\ninterface = sim\n";
  // mkdtemp makes the folder for its owner alone. Left so, the child would be stopped at the top
  // and would not meet the obstacle each case sets up.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);  // nobody may look inside
  const struct {
    const char* what;
    std::function<std::string()> make;  // the file meant, made unreadable
    const char* reason;
    bool named;
  } cases[] = {
      {"mode 000 below HOME",
       [&] {
         const std::string p = Put("home/.config/hfcal/gpib.conf", conf);
         ::chmod(p.c_str(), 0);
         setenv("HOME", (root + "/home").c_str(), 1);
         return p;
       },
       "Permission denied", false},
      {"a folder not to be entered below XDG_CONFIG_HOME",
       [&] {
         const std::string p = Put("xdg/hfcal/gpib.conf", conf);
         ::chmod((root + "/xdg/hfcal").c_str(), 0);
         setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
         return p;
       },
       "Permission denied", false},
      {"a link to nothing below HOME",
       [&] {
         // The link itself exists and its target does not. This counts as a configuration that is
         // there but broken, so the lookup must stop at it instead of passing on as it does for an
         // absent file.
         const std::string p = root + "/link/.config/hfcal/gpib.conf";
         fs::create_directories(fs::path(p).parent_path());
         fs::create_symlink(root + "/gone.conf", p);
         setenv("HOME", (root + "/link").c_str(), 1);
         return p;
       },
       "No such file or directory", false},
      {"mode 000 named by HFCAL_GPIB_CONF",
       [&] {
         const std::string p = Put("named.conf", conf);
         ::chmod(p.c_str(), 0);
         setenv("HFCAL_GPIB_CONF", p.c_str(), 1);
         return p;
       },
       "Permission denied", true},
  };
  // Where this user cannot look at all (another user's HOME), nothing is meant for it.
  if (!fs::exists("/etc/hfcal/gpib.conf")) {
    // Here HOME itself is closed, so the user cannot even see whether an hfcal folder exists. That
    // is treated as no file: the lookup gives an empty name and the built-in configuration is
    // used.
    Put("closed/.config/hfcal/gpib.conf", conf);
    ::chmod((root + "/closed").c_str(), 0);
    setenv("HOME", (root + "/closed").c_str(), 1);
    const std::optional<std::string> said = AsAUserWhoCannotRead([] {
      return gpib::FindConfigFile() + "\n" +
             (gpib::LoadConfig().source.empty() ? "built-in" : "file");
    });
    if (!said) GTEST_SKIP() << "no user here whom the permission bits stop";
    EXPECT_EQ(*said, "\nbuilt-in");
    ::chmod((root + "/closed").c_str(), 0755);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A variable left from an earlier case could outrank the one this case sets. HOME may stay, as
    // it ranks below both and is set anew by the cases that need it.
    unsetenv("HFCAL_GPIB_CONF");
    unsetenv("XDG_CONFIG_HOME");
    // The file is made here, before the child gives up its rights, since that user could not write
    // below `root`.
    const std::string path = c.make();
    const std::optional<std::string> said = AsAUserWhoCannotRead([] {
      // Asked outside the try block: the lookup names the unreadable file without throwing, and it
      // is the loading that fails.
      const std::string file = gpib::FindConfigFile();
      try {
        gpib::LoadConfig();
        return file + "\n" + "read";
      } catch (const gpib::ConfigError& e) {
        return file + "\n" + e.what();
      }
    });
    if (!said) GTEST_SKIP() << "no user here whom the permission bits stop";
    EXPECT_EQ(*said,
              path + "\n" + path + ": cannot be read: " + c.reason + (c.named ? named : found));
  }
  // Given back, so that the folder can be removed.
  ::chmod((root + "/xdg/hfcal").c_str(), 0755);
}

// Only a regular file of a sensible size is read: a device would be read without end, a
// FIFO would block, a directory would read as an empty configuration.
TEST_F(ConfigLookup, WhatIsNotAFileIsRefusedBeforeItIsRead) {
  const std::string fifo = root + "/fifo.conf";
  // Nobody writes to this FIFO, so opening it for reading in the ordinary way would block and the
  // test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = root + "/dir.conf";
  fs::create_directory(dir);
  // The filling consists of valid comment lines, which leaves the size as the one reason to refuse
  // the file. The loop stops at the first length above 65536 bytes.
  std::string big = "[GPIB0]\ninterface = sim\n";
  while (big.size() <= 64 * 1024) big += "; a comment line to make the file large\n";
  const std::string large = Put("large.conf", big);
  const struct {
    std::string path, message;
  } cases[] = {
      {"/dev/zero", "/dev/zero: cannot be read: not a regular file"},
      {fifo, fifo + ": cannot be read: not a regular file"},
      {dir, dir + ": cannot be read: not a regular file"},
      {large, large + ": cannot be read: larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("HFCAL_GPIB_CONF", c.path.c_str(), 1);
    try {
      gpib::LoadConfig();
      ADD_FAILURE() << "accepted";
    } catch (const gpib::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// HOME is set to an existing folder without a configuration. The system-wide file cannot be hidden
// from here, so a machine that has one skips the test.
TEST_F(ConfigLookup, WithoutAnyFileTheBuiltInConfigurationIsUsed) {
  if (fs::exists("/etc/hfcal/gpib.conf")) GTEST_SKIP() << "this machine has /etc/hfcal/gpib.conf";
  setenv("HOME", root.c_str(), 1);
  EXPECT_EQ(gpib::FindConfigFile(), "");
  EXPECT_EQ(gpib::LoadConfig().source, "");
}

}  // namespace

namespace {

// Each transport checks its own address when the file is read, and a board library that
// is not there fails then too: the error names the file and the line of `interface`, so
// the program stops (exit status 3) before the terminal is touched.
TEST_F(ConfigLookup, ABadInterfaceIsAnErrorOfItsLineWhenTheFileIsRead) {
  // Points the loader at a library that does not exist, so "linux-gpib:0" fails alike on machines
  // with and without the real one. The bad index "x" still gets its own message, so the address is
  // checked before the library is missed.
  setenv("HFCAL_LIBGPIB", (root + "/no-libgpib.so.0").c_str(), 1);
  const struct {
    std::string interface;
    std::string problem;  // part of the message
  } cases[] = {
      {"prologix-tcp://10.0.0.7:70000", "port must be a number from 1 to 65535"},
      {"prologix-tcp://10.0.0.7:12x", "port must be"},
      {"prologix-serial:///dev/ttyUSB0?baud=12345", "baud must be one of"},
      {"prologix-serial://ttyUSB0", "device path"},
      {"gpib-over-carrier-pigeon:1", "unknown interface"},
      {"linux-gpib:0", "not available"},
      {"linux-gpib:x", "board index 0 to 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface);
    const std::string path =
        Put("gpib.conf", "[GPIB0]\n; the adapter\ninterface = " + c.interface + "\n[VORDEV1]\n");
    try {
      gpib::LoadConfigFile(path);
      ADD_FAILURE() << "accepted";
    } catch (const gpib::ConfigError& e) {
      EXPECT_EQ(e.file, path);
      EXPECT_EQ(e.line, 3);
      EXPECT_EQ(e.key, "interface");
      EXPECT_NE(std::string(e.what()).find(path + ":3: key \"interface\": "), std::string::npos)
          << e.what();
      // `problem` is the reason by itself, without the file, line and key that what() puts in
      // front.
      EXPECT_NE(e.problem.find(c.problem), std::string::npos) << e.problem;
    }
  }
  // The fixture does not restore this variable, so it is cleared here for the tests that follow.
  unsetenv("HFCAL_LIBGPIB");
}

}  // namespace
