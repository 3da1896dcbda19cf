#include <iterator>
#include <string>
#include <vector>

#include "app_fixture.hpp"

namespace app_testing {
namespace {

using console::ExitStatus;

class StartupTest : public AppTest {};

// Each driver call as "call arg data" (the parts it has).
std::vector<std::string> Calls() {
  std::vector<std::string> calls;
  for (const gpib::TraceEntry& e : gpib::TraceEntries()) {
    std::string line = e.call;
    if (!e.arg.empty() && e.call != "ibrsp") line += " " + e.arg;
    if (e.call == "ibwrt" || e.call == "ibpad") line += " @" + std::to_string(e.pad);
    if (e.call == "ibwrt") line += " \"" + e.data + "\"";
    calls.push_back(line);
  }
  return calls;
}

TEST_F(StartupTest, TrafficFromInterfaceClearToTheConfigurationQuery) {
  EXPECT_TRUE(Run().waitingForKey()) << "the menus wait for a key";

  std::vector<std::string> expected = {"ibfind name=\"GPIB0\"", "ibsic", "ibfind name=\"VORDEV1\""};
  for (int pad = 1; pad <= 30; ++pad) {
    expected.push_back("ibpad pad=" + std::to_string(pad) + " @" +
                       std::to_string(pad == 1 ? 1 : pad - 1));
    expected.push_back("ibwrt @" + std::to_string(pad) + " \" \"");
    if (pad == 4 || pad == 9) expected.push_back("ibrsp");
  }
  // The first family answers: "ID?" goes to the mainframe only, never to 9. The device
  // is the scan's probe, still addressed to 30.
  const std::vector<std::string> identify = {"ibfind name=\"VORDEV1\"",
                                             "ibtmo tmo=11",
                                             "ibpad pad=4 @30",
                                             "ibwrt @4 \"ID?\"",
                                             "ibrd max=255",
                                             "ibrsp",
                                             "ibtmo tmo=12"};
  expected.insert(expected.end(), identify.begin(), identify.end());

  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(calls[i], expected[i]) << "call " << i;
  }
  // The poll queue is emptied before INIT, so that INIT's own service request, however
  // soon it comes, is the one awaited at once; then the time base and the configuration
  // query.
  std::size_t i = expected.size();
  while (i < calls.size() && calls[i] == "ibrsp") ++i;
  ASSERT_LT(i + 4, calls.size());
  EXPECT_GT(i, expected.size()) << "at least one poll before INIT";
  EXPECT_EQ(calls[i], "ibwrt @4 \"INIT\"");
  EXPECT_EQ(calls[i + 1], "ibwait mask=0x0800");
  EXPECT_EQ(calls[i + 2], "ibwrt @4 \"TBM TIM:2E-9;PATH OFF\"");
  EXPECT_EQ(calls[i + 3], "ibwrt @4 \"CONFIG?\"");
  EXPECT_EQ(calls[i + 4], "ibrd max=255");
  EXPECT_EQ(calls.size(), i + 5) << "nothing more before the first key";

  EXPECT_EQ(app::state.Slot[1], "73K19");
  EXPECT_EQ(app::state.Slot[2], "73K11");
  EXPECT_EQ(app::state.Slot[3], "73K19");
  EXPECT_EQ(gpib::lib.Address[0], 2);
  EXPECT_EQ(gpib::lib.Address[1], -4);
  EXPECT_EQ(gpib::lib.Address[2], 9);
  EXPECT_GT(app::state.Scope, 0);
  EXPECT_TRUE(Shows("   Slot      Channel      Setting      +/-   Hi      Lo          Quit"))
      << ScreenText();
}

// A mainframe that is done with INIT before the program could poll it (at once, as over
// a slow link): its request is the one the wait finds, and the menus come.
TEST_F(StartupTest, AMainframeDoneWithInitBeforeAnyPollIsNotWaitedForForEver) {
  for (const double busy : {0.0, 0.0005}) {
    SCOPED_TRACE(busy);
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments[0].initBusy = busy;
    Bench(setup);
    EXPECT_TRUE(Run().waitingForKey()) << ScreenText();
    EXPECT_EQ(mainframe().PendingStatus(), 0u) << "INIT's request was taken by the wait";
  }
}

TEST_F(StartupTest, SettingsAndSwitches) {
  struct Case {
    const char* tail;
    std::int16_t swedish, monochrome, fore, back;
  } const cases[] = {
      {"", 0, 0, 15, 1},
      {"/SW", 1, 0, 15, 1},
      {"/bw", 0, 1, 7, 0},
      {"x/Bw/sWy", 1, 1, 7, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_TRUE(Run(c.tail).waitingForKey()) << c.tail;
    EXPECT_EQ(gpib::settings.DefaultDevice, "VORDEV1");
    EXPECT_EQ(gpib::settings.Timeout, 12);
    EXPECT_EQ(gpib::settings.Swedish, c.swedish) << c.tail;
    EXPECT_EQ(console::settings.Monochrome, c.monochrome) << c.tail;
    EXPECT_EQ(console::settings.ForeColor, c.fore) << c.tail;
    EXPECT_EQ(console::settings.BackColor, c.back) << c.tail;
    // The screen below the menus is in the normal colours.
    const console::Cell& cell = console::State().screen.At(24, 70);
    EXPECT_EQ(cell.fg, c.fore) << c.tail;
    EXPECT_EQ(cell.bg, c.back) << c.tail;
  }
}

// Without a configuration the simulated bench serves the bus: the operator is told once,
// on the message rows below the menus, in the library's language; a board on a bus says
// nothing of the kind.
TEST_F(StartupTest, TheSimulatedBenchIsToldOnTheMessageRows) {
  const struct {
    const char* interface;
    const char* tail;
    const char* told;  // "" : nothing
  } cases[] = {
      {"sim", "", " SIMULATED BENCH - NO INSTRUMENT IS CONNECTED"},
      {"sim", "/sw",
       " SIMULERAD TESTB\x8E"
       "NK - INGET INSTRUMENT \x8E"
       "R ANSLUTET"},
      {"prologix-tcp://127.0.0.1:1234", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.interface) + " " + c.tail);
    gpib::Config config = gpib::SimConfig(sim::DefaultSetup());
    config.boards.front().interface = c.interface;
    Bench(sim::DefaultSetup());
    gpib::Reset(config);
    gpib::UseBus(std::make_unique<ScriptedBus>(sim::DefaultSetup()));
    EXPECT_TRUE(Run(c.tail).waitingForKey());
    const console::Screen& screen = console::State().screen;
    int shown = 0;
    for (int row = 1; row <= console::kRows; ++row) {
      std::string text = screen.RowText(row);
      text.erase(text.find_last_not_of(' ') + 1);
      if (text.find("SIMUL") != std::string::npos) {
        ++shown;
        EXPECT_EQ(text, c.told);
        EXPECT_GE(row, 19) << "not on the message rows";
      }
    }
    EXPECT_EQ(shown, *c.told ? 1 : 0);
  }
}

TEST_F(StartupTest, LaterFamiliesAreTriedQuietlyInOrder) {
  struct Case {
    const char* id;
    int queries;  // "ID?" messages to the mainframe
  } const cases[] = {{"ID QRT80,V1", 1}, {"ID W81,V2", 2}, {"XW82X", 3}};
  for (const Case& c : cases) {
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments[0].id = c.id;
    Bench(setup);
    EXPECT_TRUE(Run().waitingForKey()) << c.id;
    EXPECT_GT(app::state.Scope, 0) << c.id;
    int queries = 0;
    for (const sim::Received& r : bus().bench.Log()) queries += r.message == "ID?" && r.pad == 4;
    EXPECT_EQ(queries, c.queries) << c.id;
    EXPECT_FALSE(Shows("EXPECTED")) << ScreenText();
  }
}

TEST_F(StartupTest, NoMainframeOffersARetryThatLooksForEveryFamilyAgain) {
  sim::Setup setup = sim::DefaultSetup();
  setup.instruments[0].id = "ID W81,V2";
  for (const bool retry : {false, true}) {
    Bench(setup);
    // Until the operator retries, the mainframe gives an answer of no family.
    bus().replace.push_back({"ID?", "ID NONE\n", 3, false, kMainframePad});
    if (retry) Press({"r"});
    EXPECT_TRUE(Run().waitingForKey());
    int queries = 0;
    for (const sim::Received& r : bus().bench.Log()) queries += r.message == "ID?" && r.pad == 4;
    if (!retry) {
      EXPECT_EQ(queries, 3);
      EXPECT_TRUE(Shows("    EXPECTED RESPONSE: \"W82\"\n RECEIVED RESPONSE(S): \"ID NONE\"\n"))
          << ScreenText();
      continue;
    }
    // The retry scanned the bus and asked for QRT80, then W81, which answers.
    EXPECT_EQ(queries, 5);
    EXPECT_GT(app::state.Scope, 0);
    EXPECT_EQ(gpib::DescriptorPad(app::state.Scope), 4);
    EXPECT_TRUE(Shows("Slot")) << ScreenText();
  }
}

TEST_F(StartupTest, EscAtTheIdentificationPromptEndsTheProgram) {
  sim::Setup setup = sim::DefaultSetup();
  setup.instruments[0].id = "ID SOMETHING ELSE";
  Bench(setup);
  Press({std::string(1, console::ESC)});
  EXPECT_EQ(Run().status, ExitStatus::OperatorQuit);
  EXPECT_TRUE(
      Shows(" RECEIVED RESPONSE(S): \"ID SOMETHING ELSE\"\n"
            "                       \"ID SIMCOUNTER,V2.0\"\n"))
      << ScreenText();
}

TEST_F(StartupTest, WithoutA73K19TheMainframeIsReturnedToItsInitialState) {
  struct Case {
    std::array<std::string, 3> plugins;
    bool reachesMenus;
  } const cases[] = {
      {{"73K11", "", "73K11"}, false},
      {{"", "", ""}, false},
      {{"", "73K19", ""}, true},
      {{"", "", "73K19"}, true},
      // Five characters are compared: a longer model that begins with 73K19 counts.
      {{"73K19X", "", ""}, true},
      {{"73K1", "", ""}, false},
  };
  for (const Case& c : cases) {
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments[0].plugins = c.plugins;
    Bench(setup);
    const RunEnd end = Run();
    SCOPED_TRACE(c.plugins[0] + "/" + c.plugins[1] + "/" + c.plugins[2] + ": " + app::state.Answer);
    if (c.reachesMenus) {
      EXPECT_TRUE(end.waitingForKey());
      EXPECT_TRUE(Shows("Slot")) << ScreenText();
      continue;
    }
    ASSERT_TRUE(end.waitingForKey());
    EXPECT_TRUE(Shows("\n The Scope Doesn't Contain Any 73K19 - Press Any Key ...\n"))
        << ScreenText();
    EXPECT_TRUE(AfterStartup().empty());

    Bench(setup);
    Press({"x"});
    EXPECT_EQ(Run().status, ExitStatus::NoPlugin);
    EXPECT_EQ(AfterStartup(), std::vector<std::string>{"INIT"});
    // A cleared screen, white on black.
    for (const auto& [row, col] : {std::pair{1, 1}, {12, 40}, {25, 80}})
      ExpectClearedWhiteOnBlack(row, col);
  }
}

TEST_F(StartupTest, ConfigurationAnswersOfAnyShapeAreReadSafely) {
  struct Case {
    const char* answer;
    bool reachesMenus;
  } const cases[] = {
      {"\r\n", false},           {"L\n", false},
      {"L73K1\n", false},        {"L73K19\n", true},  // no comma: all three read "73K19"
      {",,,,,,,,\n", false},     {"L73K11,,R73K19\n", true},
      {"LEMPTY,C73K19\n", true}, {"L73K11,C73K11,R73K19,X73K19\n", true},
  };
  for (const Case& c : cases) {
    Bench(sim::DefaultSetup());
    bus().replace.push_back({"CONFIG?", c.answer});
    Press({"x"});
    const RunEnd end = Run();
    if (c.reachesMenus) {
      EXPECT_TRUE(end.waitingForKey()) << c.answer;
    } else {
      EXPECT_EQ(end.status, ExitStatus::NoPlugin) << c.answer;
    }
  }
}

// Every orderly end gives each instrument the run reached back to local operation (the
// mainframe and, from the bus scan's probe, the counter at 9), after the final INIT where
// the shut-down sends one.
TEST_F(StartupTest, OrderlyEndsReturnTheMainframeToLocalAfterInit) {
  const std::string esc(1, console::ESC);
  struct Case {
    const char* name;
    void (*adjust)(sim::InstrumentSetup&);
    std::vector<console::Key> keys;
    ExitStatus status;
    bool init;  // the shut-down's INIT comes just before
    // Given back to local: the instruments sent a message. The counter at 9 gets one only
    // when the mainframe's identification asked it too; the scan's probe does not count.
    std::vector<int> local = {kMainframePad};
  } const cases[] = {
      {"Back to DOS",
       [](sim::InstrumentSetup&) {},
       {Down(), Down(), Down(), Enter(), Enter()},
       ExitStatus::Ok,
       true},
      {"no 73K19",
       [](sim::InstrumentSetup& mf) {
         mf.plugins = {"", "73K11", ""};
       },
       {"x"},
       ExitStatus::NoPlugin,
       true},
      {"strap",
       [](sim::InstrumentSetup& mf) { mf.strap = true; },
       {Right(), Right(), Enter(), Enter()},
       ExitStatus::CalDisabled,
       true},
      {"quit at identification",
       [](sim::InstrumentSetup& mf) { mf.id = "ID NONE"; },
       {esc},
       ExitStatus::OperatorQuit,
       false,
       {kMainframePad, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Setup setup = sim::DefaultSetup();
    c.adjust(setup.instruments[0]);
    Bench(setup);
    for (const console::Key& key : c.keys) Press({key});
    EXPECT_EQ(Run().status, c.status);
    const auto& trace = gpib::TraceEntries();
    ASSERT_GE(trace.size(), 3u);
    std::vector<int> local;
    auto first = trace.end();
    while (first != trace.begin() && std::prev(first)->call == "ibloc") {
      --first;
      EXPECT_GE(first->ibsta, 0) << "no error";
      EXPECT_NE(first->ibsta & gpib::CMPL, 0);
      local.insert(local.begin(), first->pad);
    }
    EXPECT_EQ(local, c.local);
    EXPECT_FALSE(mainframe().remote());
    ASSERT_NE(first, trace.begin());
    if (c.init) {
      EXPECT_EQ(std::prev(first)->call, "ibwrt");
      EXPECT_EQ(std::prev(first)->data, "INIT");
    }
  }
}

TEST_F(StartupTest, AnEmptyBusIsReportedAndEscEndsTheProgram) {
  Bench(sim::Setup{});
  Press({std::string(1, console::ESC)});
  EXPECT_EQ(Run().status, ExitStatus::OperatorQuit);
  EXPECT_TRUE(Shows(" UNABLE TO LOCATE ANY DEVICE ON THE BUS !")) << ScreenText();
}

}  // namespace
}  // namespace app_testing
