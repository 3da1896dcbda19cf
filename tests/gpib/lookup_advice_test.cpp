// A board or device name that the driver configuration lacks: the DOS-era advice as the
// library always gave it, then what to do here: which file was read (or that none was
// and the built-in bench is in use) and the section to add, in the operator's language.
#include <cstdlib>
#include <optional>
#include <string>

#include "fixture.hpp"

namespace gpib_testing {
namespace {

// XDG_CONFIG_HOME as a case needs it, put back afterwards.
class XdgConfigHome {
 public:
  explicit XdgConfigHome(const char* value) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    if (value)
      ::setenv("XDG_CONFIG_HOME", value, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  ~XdgConfigHome() {
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  std::optional<std::string> old_;
};

class LookupAdviceTest : public GpibTest {};

TEST_F(LookupAdviceTest, AMissingNameSaysWhichFileWasReadAndWhatToAdd) {
  const struct Case {
    const char* file;  // the configuration file's name; nullptr: none, the built-in bench
    bool board;        // FindBoard, else FindDevice
    const char* name;
    std::int16_t swedish;
    const char* xdg;     // XDG_CONFIG_HOME
    const char* screen;  // from the DOS-era line on
    const char* reason;  // of the end, printed once the terminal is given back
  } cases[] = {
      {"/srv/bench/gpib.conf", false, "VORDEV1", 0, nullptr,
       " \"VORDEV1\" IS NOT INSTALLED IN gpib.com - RUN ibconf.exe AND REBOOT !\n"
       " Configuration file read: /srv/bench/gpib.conf\n"
       " It has no [VORDEV1] section: add one (man hfcal-gpib.conf).\n\n"
       " PRESS ANY KEY ...",
       "device \"VORDEV1\" not configured in /srv/bench/gpib.conf"},
      {"/srv/bench/gpib.conf", false, "VORDEV1", 1, nullptr,
       " \"VORDEV1\" \x8E"
       "R EJ INSTALLERAD I gpib.com - K\x99R ibconf.exe OCH BOOTA OM !\n"
       " L\x84st konfigurationsfil: /srv/bench/gpib.conf\n"
       " Den saknar avsnittet [VORDEV1]: l\x84gg till det (man hfcal-gpib.conf).\n\n"
       " TRYCK P\x8F N\x8FGON TANGENT ...",
       "device \"VORDEV1\" not configured in /srv/bench/gpib.conf"},
      {nullptr, false, "SCOPE2", 0, nullptr,
       " \"SCOPE2\" IS NOT INSTALLED IN gpib.com - RUN ibconf.exe AND REBOOT !\n"
       " No configuration file was read; the built-in simulated bench has no [SCOPE2].\n"
       " Write [GPIB0] and [SCOPE2] sections into ~/.config/hfcal/gpib.conf.\n\n"
       " PRESS ANY KEY ...",
       "device \"SCOPE2\" not configured in the built-in configuration (no configuration file "
       "was read)"},
      {nullptr, false, "SCOPE2", 1, "/home/tech/cfg",
       " \"SCOPE2\" \x8E"
       "R EJ INSTALLERAD I gpib.com - K\x99R ibconf.exe OCH BOOTA OM !\n"
       " Ingen konfigurationsfil l\x84stes; den inbyggda b\x84nken saknar [SCOPE2].\n"
       " Skriv avsnitten [GPIB0] och [SCOPE2] i /home/tech/cfg/hfcal/gpib.conf.\n\n"
       " TRYCK P\x8F N\x8FGON TANGENT ...",
       "device \"SCOPE2\" not configured in the built-in configuration (no configuration file "
       "was read)"},
      // A relative XDG_CONFIG_HOME is not looked at, so it is not the file to write.
      {nullptr, true, "GPIB1", 0, "cfg",
       " CHECK THE HARDWARE AND/OR gpib.com (RUN ibconf.exe AND REBOOT) !\n"
       " No configuration file was read; the built-in simulated bench has no [GPIB1].\n"
       " Write a [GPIB1] section into ~/.config/hfcal/gpib.conf.\n\n"
       " PRESS ANY KEY ...",
       "board \"GPIB1\" is not configured in the built-in configuration (no configuration file "
       "was read)"},
      {"/srv/bench/gpib.conf", true, "GPIB1", 1, nullptr,
       " KONTROLLERA H\x8FRDVARAN OCH/ELLER gpib.com (K\x99R ibconf.exe OCH BOOTA OM) !\n"
       " L\x84st konfigurationsfil: /srv/bench/gpib.conf\n"
       " Den saknar avsnittet [GPIB1]: l\x84gg till det (man hfcal-gpib.conf).\n\n"
       " TRYCK P\x8F N\x8FGON TANGENT ...",
       "board \"GPIB1\" is not configured in /srv/bench/gpib.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file ? c.file : "built-in") + " " + c.name +
                 " /sw=" + std::to_string(c.swedish));
    XdgConfigHome xdg(c.xdg);
    // The file has the board but not the device; the built-in configuration has neither
    // name asked for.
    gpib::ResetDriver(c.file ? gpib::ParseConfig("[GPIB0]\ninterface = sim\n", c.file)
                             : gpib::BuiltinConfig());
    console::Reset();
    gpib::settings.Swedish = c.swedish;
    keys().Type("x");
    std::string name = c.name;
    std::int16_t descriptor = 0;
    try {
      if (c.board)
        gpib::FindBoard(name, descriptor);
      else
        gpib::FindDevice(name, descriptor);
      ADD_FAILURE() << "returned";
    } catch (const console::ProgramEnd& end) {
      EXPECT_EQ(end.status, console::ExitStatus::Installation);
      EXPECT_EQ(end.reason, c.reason);
    }
    EXPECT_TRUE(Shows(c.screen)) << ScreenText();
    EXPECT_EQ(keys().KeysLeft(), 0u) << "waits for one key";
  }
}

}  // namespace
}  // namespace gpib_testing
