// The simulated mainframe and instruments, through the bus interface a board offers.
#include <gtest/gtest.h>

#include "console/console.hpp"
#include "sim/bench.hpp"
#include "support/deadline.hpp"

namespace {

using bus::Outcome;
using hfcal_testing::Within;

// Exercises a simulated bench directly through its bus calls and checks replies, status bytes,
// events and timing. Each test starts with a bench from the default setup, where the mainframe
// answers at 4 and a counter at 9. A query goes out as one message, and its answer is gathered
// read by read until the end mark. Deadlines run on the console's clock, which waits and timeouts
// move forward, so tests can compare elapsed times to within a nanosecond.
class SimTest : public ::testing::Test {
 protected:
  // Tests that compare console::Now() with an absolute value count on the clock starting from zero
  // here. The bench member is already constructed when this runs.
  void SetUp() override { console::Reset(); }

  sim::Bench bench{sim::DefaultSetup()};
  // Looked up on each call, because some tests assign a new bench and a reference kept from before
  // need not belong to it.
  sim::Instrument& mf() { return *bench.At(4); }

  // A failed ASSERT returns from this helper only; the calling test goes on to its next line.
  void Send(const std::string& message, int pad = 4) {
    ASSERT_EQ(bench.Write(pad, message, Within(1, console::TheClock())).outcome, Outcome::Ok)
        << message;
  }
  // The whole reply waiting at pad ("" when none comes within a second).
  std::string Reply(int pad = 4) {
    std::string all;
    // Reads until the end mark. Any outcome but Ok also stops the loop and returns what has come
    // so far, so a reply cut short looks the same as a whole one.
    while (true) {
      auto r = bench.Read(pad, 255, Within(1, console::TheClock()));
      if (r.outcome != Outcome::Ok) return all;
      all += r.data;
      if (r.end) return all;
    }
  }
  std::string Ask(const std::string& query, int pad = 4) {
    Send(query, pad);
    return Reply(pad);
  }
  std::uint8_t Poll(int pad = 4) {
    return bench.SerialPoll(pad, Within(1, console::TheClock())).status;
  }
};

TEST_F(SimTest, MainframeAnswersItsQueries) {
  struct Case {
    std::vector<std::string> before;
    std::string query;
    std::string reply;
  };
  // With headers off, a positive number keeps a blank where the minus sign would stand: " .35" but
  // "-.2". That is also why the joined answer reads "V1.01; 400": the separator is ";" alone and
  // the blank belongs to 400.
  const Case cases[] = {
      {{}, "ID?", "ID QRT80,V1.01\n"},
      {{}, "id?", "ID QRT80,V1.01\n"},
      // Answers carry their header until PATH OFF.
      {{}, "EVENT?", "EVENT 400\n"},
      {{}, "LCAL? 56", "LCAL 56: .7\n"},
      {{}, "CONFIG?", "CONFIG L73K19,C73K11,R73K19\n"},
      {{"PATH OFF"}, "EVENT?", " 400\n"},
      {{"TBM TIM:2E-9;PATH OFF"}, "CONFIG?", "L73K19,C73K11,R73K19\n"},
      {{"TBM TIM:2E-9;PATH OFF"}, "LCAL? 53", " .35\n"},
      {{"PATH OFF"}, "LCAL?54", "-.2\n"},
      {{"PATH OFF"}, "RCAL? 186", "-.25\n"},
      {{"PATH OFF"}, "RCAL? 184", " .35\n"},
      {{"PATH OFF", "LCAL 56: .35"}, "LCAL? 56", " .35\n"},
      {{"PATH OFF", "LCAL 181:-1.05"}, "LCAL? 181", "-1.05\n"},
      {{"PATH OFF"}, "ID?;EVENT?", "ID QRT80,V1.01; 400\n"},
      // INIT puts the headers back but keeps the constants.
      {{"PATH OFF", "LCAL 56: .35", "INIT"}, "LCAL? 56", "LCAL 56: .35\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // PATH OFF and changed constants outlast the message that set them, so each case needs a bench
    // of its own.
    bench = sim::Bench(sim::DefaultSetup());
    for (const auto& m : c.before) Send(m);
    console::Pause(1);  // past any busy time
    EXPECT_EQ(Ask(c.query), c.reply);
  }
}

TEST_F(SimTest, CommandsItDoesNotUnderstandGiveTheSyntaxStatusBytes) {
  struct Case {
    std::string message;
    std::uint8_t status;
  };
  // The 0x10 bit marks a waiting reply and adds to the syntax status: 0x61 | 0x10 = 0x71 for
  // "ID?;FOO". INIT and the LCAL write give 0 because the poll comes while they are still busy.
  const Case cases[] = {
      {"FOO", 0x61},
      {"ID?;FOO", 0x71},   // a reply waits
      {"LCAL? 99", 0x61},  // no such constant
      {"CCAL? 56", 0x61},  // the center plug-in is not a 73K19
      {"LCAL 56:abc", 0x61},
      {"LCAL 56", 0x61},
      {"CHL1 SENS:x", 0x61},
      {"CHL3 SENS:.01", 0x61},
      {"TRA1 DES:\"X1\"", 0x61},
      {"PATH MAYBE", 0x61},
      {"TBM TIM:", 0x61},
      {" ", 0},
      {"", 0},
      {"INIT", 0},
      {"TBM TIM:2E-9;PATH OFF", 0},
      {"TRA1 DES:\"L1\";TRM SOU:\"L1\"", 0},
      {"CHL1 SENS:.01;CHL1 OFFS: .025", 0},
      {"LCAL 56: .35", 0},
      {"ID?", 0x10},  // only the reply waiting
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    bench = sim::Bench(sim::DefaultSetup());
    Send(c.message);
    EXPECT_EQ(Poll(), c.status);
    EXPECT_EQ(bench.SrqAsserted(), false) << "the poll took the request";
  }
}

TEST_F(SimTest, DisplayCommandsSetTheFrontPanel) {
  Send("TRA1 DES:\"R2\";TRM SOU:\"L1\";CHR2 SENS:.05;CHR2 OFFS: .125");
  EXPECT_EQ(mf().displayed(), "R2");
  EXPECT_EQ(mf().triggerSource(), "L1");
  EXPECT_EQ(mf().sensitivity('R', 2), 0.05);
  EXPECT_EQ(mf().offset('R', 2), 0.125);
  EXPECT_FALSE(mf().sensitivity('L', 1).has_value());
}

TEST_F(SimTest, InitIsBusyThenRequestsService) {
  Send("PATH OFF");
  Send("INIT");
  EXPECT_EQ(Ask("EVENT?"), "EVENT 0\n") << "busy, headers back on";
  EXPECT_FALSE(bench.SrqAsserted());
  EXPECT_EQ(Poll(), 0);
  // INIT was sent at time zero, so the wait ends at initBusy, whatever part of it the busy answer
  // had already used.
  EXPECT_EQ(bench.WaitSrq(Within(1, console::TheClock())).outcome, Outcome::Ok);
  EXPECT_NEAR(console::Now(), sim::InstrumentSetup{}.initBusy, 1e-9);
  EXPECT_EQ(Ask("EVENT?"), "EVENT 400\n");
  // Reading EVENT? leaves the service request standing; the first poll takes it, so the second
  // gives 0 and the next wait times out.
  EXPECT_EQ(Poll(), 0x41);
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(bench.WaitSrq(Within(0.5, console::TheClock())).outcome, Outcome::Timeout);
}

TEST_F(SimTest, TheStrapRefusesCalibrationWritesWithEvent243) {
  mf().SetStrap(true);
  Send("PATH OFF");
  Send("LCAL 56: .35");
  // Polling EVENT? alone lets the busy time pass, as on a real bus.
  int polls = 0;
  // Stops at the first answer that is not busy; the limit of 100 keeps a mainframe that stays busy
  // from hanging the test.
  std::string event;
  while ((event = Ask("EVENT?")) == " 0\n" && polls < 100) ++polls;
  EXPECT_EQ(polls, 5) << "5 ms busy, 1 ms per busy answer";
  EXPECT_EQ(event, " 243\n");
  // Event 243 is reported once; the next query is back to 400.
  EXPECT_EQ(Ask("EVENT?"), " 400\n");
  EXPECT_EQ(mf().Constant('L', 56), .7f) << "unchanged";
  mf().SetStrap(false);
  Send("LCAL 56: .35");
  // 10 ms, longer than the 5 ms a calibration write keeps the mainframe busy.
  console::Pause(0.01);
  EXPECT_EQ(Ask("EVENT?"), " 400\n");
  EXPECT_EQ(mf().Constant('L', 56), .35f);
}

TEST_F(SimTest, AReadTakesAtMostWhatIsAskedAndLeavesTheRest) {
  Send("ID?");
  // The reply has 15 characters with its line end: 5 come now without the end mark, the other 10
  // with the next read.
  auto first = bench.Read(4, 5, Within(1, console::TheClock()));
  EXPECT_EQ(first.data, "ID QR");
  EXPECT_FALSE(first.end);
  auto rest = bench.Read(4, 255, Within(1, console::TheClock()));
  EXPECT_EQ(rest.data, "T80,V1.01\n");
  EXPECT_TRUE(rest.end);
  EXPECT_EQ(bench.Read(4, 255, Within(1, console::TheClock())).outcome, Outcome::Timeout);
}

TEST_F(SimTest, ANewMessageDiscardsAnUnreadReply) {
  Send("ID?");
  Send("PATH OFF");
  // PATH OFF has no answer of its own, so anything read here would be left over from ID?.
  EXPECT_EQ(Reply(), "");
}

TEST_F(SimTest, EmptyAddressesDoNotListenAndTimeOut) {
  EXPECT_EQ(bench.Write(5, "ID?", Within(1, console::TheClock())).outcome, Outcome::NoListener);
  EXPECT_EQ(bench.Read(5, 255, Within(3, console::TheClock())).outcome, Outcome::Timeout);
  // Only the read has used time: the refused write before it returned at once.
  EXPECT_NEAR(console::Now(), 3, 1e-9) << "a timeout takes its time";
  EXPECT_EQ(bench.SerialPoll(5, Within(1, console::TheClock())).outcome, Outcome::Timeout);
}

TEST_F(SimTest, OtherInstrumentsAnswerOnlyTheirIdentification) {
  EXPECT_EQ(Ask("ID?", 9), "ID SIMCOUNTER,V2.0\n");
  Send("CONFIG?", 9);
  EXPECT_EQ(Reply(9), "");
  EXPECT_EQ(Poll(9), 0x61);
}

// Blocks that set a fault on the shared bench clear it again, so the next one starts with a
// working mainframe.
TEST_F(SimTest, Faults) {
  {
    SCOPED_TRACE("silent");
    mf().faults().silent = true;
    EXPECT_EQ(Ask("ID?"), "");
    EXPECT_EQ(Poll(), 0) << "still there for a poll";
    mf().faults().silent = false;
  }
  {
    SCOPED_TRACE("slow");
    mf().faults().slow = 2.5;
    Send("ID?");
    double start = console::Now();
    EXPECT_EQ(bench.Read(4, 255, Within(1, console::TheClock())).outcome, Outcome::Timeout);
    // The delay runs from the query, not from each read: 1 s went in the timeout, and the reply
    // comes 1.5 s into this read, 2.5 s in all.
    auto r = bench.Read(4, 255, Within(3, console::TheClock()));
    EXPECT_EQ(r.data, "ID QRT80,V1.01\n");
    EXPECT_NEAR(console::Now() - start, 2.5, 1e-9);
    mf().faults().slow = 0;
  }
  {
    SCOPED_TRACE("garbage");
    mf().faults().garbage = true;
    std::string reply = Ask("ID?");
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_EQ(reply.find("QRT80"), std::string::npos);
    EXPECT_EQ(reply.find('\n'), reply.size() - 1);
    mf().faults().garbage = false;
  }
  {
    SCOPED_TRACE("trailing text");
    sim::Setup setup = sim::DefaultSetup();
    // The first index is the compartment, 0 being the left one, and the second the constant's
    // number.
    setup.instruments[0].trailing[0][53] = "JUNK";
    bench = sim::Bench(setup);
    EXPECT_EQ(Ask("LCAL? 53"), "LCAL 53: .35 JUNK\n");
    EXPECT_EQ(Ask("LCAL? 54"), "LCAL 54:-.2\n") << "only that constant";
    EXPECT_EQ(Ask("RCAL? 53").find("JUNK"), std::string::npos) << "only that compartment";
  }
  {
    SCOPED_TRACE("vanishes");
    sim::Bench b(sim::DefaultSetup());
    // Two messages are still accepted; the second takes the instrument away together with its
    // reply, so the third finds no listener.
    b.At(4)->faults().vanishAfter = 2;
    EXPECT_EQ(b.Write(4, "ID?", Within(1, console::TheClock())).outcome, Outcome::Ok);
    EXPECT_EQ(b.Write(4, "ID?", Within(1, console::TheClock())).outcome, Outcome::Ok);
    EXPECT_EQ(b.Read(4, 255, Within(1, console::TheClock())).outcome, Outcome::Timeout)
        << "gone with its reply";
    EXPECT_EQ(b.Write(4, "ID?", Within(1, console::TheClock())).outcome, Outcome::NoListener);
  }
}

TEST_F(SimTest, LogsEveryMessageWithItsAddress) {
  Send(" ");
  Send("ID?", 9);
  Send("LCAL 56: .35");
  bench.Write(7, "lost", Within(1, console::TheClock()));
  // The message to 7 found no listener and is not logged. The log covers all addresses in order,
  // while received() holds one instrument's own messages.
  ASSERT_EQ(bench.Log().size(), 3u);
  EXPECT_EQ(bench.Log()[1].pad, 9);
  EXPECT_EQ(bench.Log()[2].message, "LCAL 56: .35");
  EXPECT_EQ(mf().received(), (std::vector<std::string>{" ", "LCAL 56: .35"}));
}

TEST_F(SimTest, PluginsComeWithTheirConstantsAndEmptyCompartmentsShowAsEmpty) {
  mf().SetPlugin(1, "73K19");
  mf().SetPlugin(2, "");
  Send("PATH OFF");
  // Compartments count from 0 at the left, so 1 is the center and 2 the right. CCAL? is answered
  // now that a 73K19 sits in the center, and RCAL? is refused because the right one is empty.
  EXPECT_EQ(Ask("CONFIG?"), "L73K19,C73K19,REMPTY\n");
  EXPECT_EQ(Ask("CCAL? 53"), " .1\n");
  Send("RCAL? 53");
  EXPECT_EQ(Poll(), 0x61);
}

}  // namespace
