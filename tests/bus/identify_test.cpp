/*
 * Runs gpib::ConfigDevice against the FakeBus and checks which table entry it binds, what goes
 * over the bus and what the operator sees. A binding negates the entry's address, moves it ahead
 * of the unbound entries and stores the descriptor from element 15 on, while the negative indexes
 * keep the scan order. A failed binding waits for a key unless the name or the expected text
 * starts with "!", so tests of the loud form queue a key before the call. Most tests fill the
 * table by hand, so no scan precedes the queries in the log.
 */
#include <string>
#include <vector>

#include "bus_fixture.hpp"

namespace bus_testing {
namespace {

using console::ExitStatus;

class IdentifyTest : public BusTest {
 protected:
  // ConfigDevice on `name` with "ID?" and `expected`; returns DEV.
  std::int16_t Identify(std::string name, std::string expected) {
    // Neither 0 nor a plausible descriptor, so a call that never sets it cannot pass for a failed
    // or a good binding.
    std::int16_t dev = -99;
    // The call may change the expected text (it removes a leading "!"), so it works on this
    // helper's own copies; a test that checks the change calls ConfigDevice directly.
    gpib::ConfigDevice(name, "ID?", expected, dev);
    return dev;
  }
  static std::string Esc() { return std::string(1, console::ESC); }
};

TEST_F(IdentifyTest, BindsTheInstrumentWhoseAnswerContainsTheText) {
  Table({3, 12});
  bus->Put(3, "ID OTHER,V1");
  bus->Put(12, "ID QRT80,V1.01");
  const std::int16_t dev = Identify("VORDEV1", "QRT80");
  ASSERT_GT(dev, 0);
  // The match was entry 2, so the two entries trade places: 3, 12 becomes -12, 3.
  EXPECT_EQ(A(1), -12);
  EXPECT_EQ(A(2), 3);
  EXPECT_EQ(A(15), dev);
  EXPECT_EQ(A(-1), 3) << "the scan order is not touched";
  EXPECT_EQ(gpib::DescriptorPad(dev), 12);
  EXPECT_EQ(gpib::DescriptorTimeout(dev), 12) << "the default timeout after binding";
  // Answers are numbered in the order of the queries, not by the table after the swap: address 12
  // is now entry 1, but its answer stays in element 2.
  EXPECT_EQ(gpib::lib.IDResponse[1], "ID OTHER,V1");
  EXPECT_EQ(gpib::lib.IDResponse[2], "ID QRT80,V1.01");
  EXPECT_EQ(bus->Queried(), (std::vector<int>{3, 12}));
  EXPECT_TRUE(ScreenBlank()) << ScreenText();

  // A second name is offered only what is still unbound.
  bus->log.clear();
  // Address 3 is the one unbound entry and already stands in place 2, so it is negated where it
  // is; its descriptor goes to element 16, after the first one in 15.
  const std::int16_t dmm = Identify("DMM", "OTHER");
  ASSERT_GT(dmm, 0);
  EXPECT_NE(dmm, dev);
  EXPECT_EQ(bus->Queried(), (std::vector<int>{3}));
  EXPECT_EQ(A(1), -12);
  EXPECT_EQ(A(2), -3);
  EXPECT_EQ(A(16), dmm);
}

TEST_F(IdentifyTest, MatchingRules) {
  struct Case {
    std::vector<std::string> answers;  // per entry at addresses 1, 2, ...; "" = silent
    const char* expected;
    int bound;  // address bound, 0 = none
  } const cases[] = {
      {{"ID W81", "ID W81"}, "W81", 1},  // both match: the first in table order
      {{"XXW81YY"}, "W81", 1},           // anywhere in the answer
      {{"id qrt80"}, "QRT80", 0},        // case matters
      {{"", "ID ANY"}, "", 2},           // empty text: the first that answers
      {{""}, "", 0},                     // an empty answer matches nothing
      {{"ID W82", "ID QRT80"}, "QRT80", 2},
  };
  for (const Case& c : cases) {
    // A new driver and a new FakeBus for each case, so bindings, answers and timeouts do not carry
    // over; `bus` points to the new one afterwards.
    SetUp();
    std::vector<int> pads;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      const int pad = static_cast<int>(i) + 1;
      bus->Put(pad, c.answers[i]);
      pads.push_back(pad);
    }
    // Same layout as Table() writes, which takes only a braced list and not a vector built at run
    // time.
    int n = 0;
    for (int pad : pads) {
      ++n;
      gpib::lib.Address[-n] = gpib::lib.Address[n] = static_cast<std::int16_t>(pad);
    }
    gpib::lib.Address[0] = static_cast<std::int16_t>(n);
    // The "!" makes a mismatch return 0 instead of waiting for a key; with an empty expected text
    // the argument is just "!".
    const std::int16_t dev = Identify("VORDEV1", std::string("!") + c.expected);
    if (c.bound == 0) {
      EXPECT_EQ(dev, 0) << c.expected;
      for (int k = 1; k <= n; ++k) EXPECT_EQ(A(k), pads[k - 1]) << "table unchanged";
      // dev is 0 after a failure, so the descriptor has to be looked up by name.
      EXPECT_EQ(gpib::DescriptorTimeout(gpib::ibfind("VORDEV1")), 11) << "the query timeout";
      continue;
    }
    ASSERT_GT(dev, 0) << c.expected;
    // The bound entry comes first wherever it stood: in the last case address 2 matches, and entry
    // 1 becomes -2.
    EXPECT_EQ(A(1), -c.bound) << c.expected;
    EXPECT_EQ(gpib::DescriptorPad(dev), c.bound);
  }
}

TEST_F(IdentifyTest, AQuietMismatchIsSilentAndLeavesTheQueryTimeout) {
  Table({5});
  bus->Put(5, "ID OTHER");
  std::string name = "VORDEV1";
  std::string expected = "!W81";
  std::int16_t dev = -1;
  // Called directly, since Identify() would hide the change to the expected text in its copy.
  gpib::ConfigDevice(name, "ID?", expected, dev);
  EXPECT_EQ(dev, 0);
  EXPECT_EQ(expected, "W81") << "the mark is removed from the caller's text";
  EXPECT_TRUE(ScreenBlank()) << ScreenText();
  EXPECT_EQ(gpib::DescriptorTimeout(2), 11);
}

TEST_F(IdentifyTest, AMismatchListsEveryAnswerAlignedAndOffersARetry) {
  struct Case {
    std::int16_t swedish;
    const char* text;
  } const cases[] = {
      {0,
       "\n EXPECTED ID-RESPONSE FROM DEVICE NOT FOUND !\n\n"
       "             ID QUERY: \"ID?\"\n"
       "    EXPECTED RESPONSE: \"W82\"\n"
       " RECEIVED RESPONSE(S): \"ID ONE\"\n"
       "                       \"\"\n"
       "                       \"ID THREE\"\n\n"
       " PRESS <ESC> TO QUIT OR ANY OTHER KEY TO TRY AGAIN ...\n"},
      {1,
       "\n F\x99RV\x8ENTAT ID-SVAR FR\x8FN INSTRUMENT EJ FUNNET !\n\n"
       "          FR\x8FGA: \"ID?\"\n"
       " F\x99RV\x8ENTAT SVAR: \"W82\"\n"
       "  MOTTAGET SVAR: \"ID ONE\"\n"
       "                 \"\"\n"
       "                 \"ID THREE\"\n\n"
       " TRYCK P\x8F <ESC> F\x99R ATT AVBRYTA, ELLER ANNAN TANGENT F\x99R ATT F\x99RS\x99KA IGEN "
       "...\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    gpib::settings.Swedish = c.swedish;
    Table({1, 2, 3});
    bus->Put(1, "ID ONE");
    bus->Put(2);
    bus->Put(3, "ID THREE");
    // Esc answers the retry question, which ends the program; Ends() turns that into a status to
    // compare.
    keys().Press(Esc());
    std::int16_t dev = -1;
    std::string name = "VORDEV1", expected = "W82";
    EXPECT_EQ(Ends([&] { gpib::ConfigDevice(name, "ID?", expected, dev); }),
              ExitStatus::OperatorQuit);
    // Still holds though the call never returned normally: dev was set to 0 before the program
    // end.
    EXPECT_EQ(dev, 0);
    EXPECT_TRUE(Shows(c.text)) << ScreenText();
    // The silent instrument got one read attempt (query timeout 11), reported as failed.
    EXPECT_TRUE(Shows(c.swedish ? " L\x8ES RUTIN MISSLYCKADES - RUTINEN AVBRUTEN\n"
                                : " READ CYCLE FAILED - OPERATION ABORTED\n"))
        << ScreenText();
    int reads = 0;
    for (const std::string& line : bus->log) reads += line == "R 2";
    EXPECT_EQ(reads, 1);
  }
}

// Each control byte shows as one dot, so the text keeps its length: CR gives the first dot, the
// four bytes after B the other four.
TEST_F(IdentifyTest, AGarbledAnswerCannotMoveTheCursorOfTheList) {
  Table({1, 2});
  bus->Put(1,
           "A\rB\x1d\x1e\x1f\x1c"
           "C");
  bus->Put(2, "ID TWO");
  keys().Press(Esc());
  EXPECT_EQ(Ends([&] { Identify("VORDEV1", "W82"); }), ExitStatus::OperatorQuit);
  EXPECT_TRUE(
      Shows(" RECEIVED RESPONSE(S): \"A.B....C\"\n"
            "                       \"ID TWO\"\n"))
      << ScreenText();
  EXPECT_EQ(gpib::lib.IDResponse[1],
            "A\rB\x1d\x1e\x1f\x1c"
            "C")
      << "kept as received";
}

TEST_F(IdentifyTest, RetryScansTheBusAgainAndBindsWhatAnswersThen) {
  Table({5});
  bus->Put(5, "ID OTHER");
  // Any key but Esc asks for another try.
  keys().Type("r");
  int probes = 0;
  bus->onProbe = [&](int pad) {
    // Counts only probes of address 1, one per scan, and adds the instrument at 7 during the
    // first; the scan still finds it because it gets to 7 later.
    if (pad == 1 && ++probes == 1) bus->Put(7, "ID W82");
  };
  const std::int16_t dev = Identify("VORDEV1", "W82");
  ASSERT_GT(dev, 0);
  EXPECT_EQ(probes, 1) << "one new scan";
  // The new scan replaced the hand-made table: 5 and 7 were found, then the match at 7 moved to
  // the front.
  EXPECT_EQ(A(0), 2);
  EXPECT_EQ(A(1), -7);
  EXPECT_EQ(A(2), 5);
  EXPECT_EQ(gpib::DescriptorPad(dev), 7);
}

TEST_F(IdentifyTest, AnEmptyTableGivesTheFullTableMessage) {
  keys().Press(Esc());
  EXPECT_EQ(Ends([&] { Identify("VORDEV1", "W82"); }), ExitStatus::OperatorQuit);
  EXPECT_TRUE(
      Shows("\n CAN NOT CONFIGURE MORE DEVICES THAN FOUND ON THE BUS !\n"
            " NUMBER OF FOUND DEVICES: 0\n"
            " PRESS <ESC> TO QUIT OR ANY OTHER KEY TO TRY AGAIN ...\n"))
      << ScreenText();

  // Quiet: nothing shown, nothing asked.
  SetUp();
  EXPECT_EQ(Identify("VORDEV1", "!W82"), 0);
  EXPECT_TRUE(ScreenBlank());
}

TEST_F(IdentifyTest, EveryEntryBoundGivesTheFullTableMessageWithTheCount) {
  Table({4});
  bus->Put(4, "ID QRT80");
  ASSERT_GT(Identify("VORDEV1", "QRT80"), 0);
  keys().Press(Esc());
  // The instrument would match the text again, but its entry is bound, so it is not offered; the
  // count shown is of devices found, not of those still free.
  EXPECT_EQ(Ends([&] { Identify("DMM", "QRT80"); }), ExitStatus::OperatorQuit);
  EXPECT_TRUE(Shows(" NUMBER OF FOUND DEVICES: 1\n")) << ScreenText();
}

TEST_F(IdentifyTest, AMissingQuietNameGivesZero) {
  Table({4});
  bus->Put(4, "ID QRT80");
  // Here the mark is on the name, and it alone keeps the call quiet: the expected text has none.
  std::string name = "!NODEV";
  EXPECT_EQ(Identify(name, "QRT80"), 0);
  EXPECT_TRUE(bus->Queried().empty());
  EXPECT_TRUE(ScreenBlank());
}

TEST_F(IdentifyTest, TheSingleInstrumentFormBindsEntryOneWithoutAQuery) {
  Table({6, 8});
  bus->Put(6, "ID A");
  bus->Put(8, "ID B");
  // An empty name selects this form; neither instrument's answer contains the expected text, which
  // plays no part.
  const std::int16_t dev = Identify("", "ignored");
  ASSERT_GT(dev, 0);
  EXPECT_EQ(A(1), -6);
  EXPECT_EQ(A(15), dev);
  EXPECT_EQ(gpib::DescriptorPad(dev), 6);
  EXPECT_EQ(gpib::DescriptorTimeout(dev), 12);
  EXPECT_TRUE(bus->Queried().empty());

  // Again: entry 1 is taken, so the next unbound entry; never a second negation.
  const std::int16_t again = Identify("", "");
  EXPECT_EQ(again, dev) << "the same device name";
  // Negating entry 1 a second time would turn it back into 6, an unbound entry.
  EXPECT_EQ(A(1), -6);
  EXPECT_EQ(A(2), -8);

  // Nothing left: a failed binding with the full-table message, the table intact.
  keys().Press(Esc());
  // With both entries negative there is nothing to bind, and without a "!" the failure asks for a
  // key.
  EXPECT_EQ(Ends([&] { Identify("", ""); }), ExitStatus::OperatorQuit);
  EXPECT_EQ(A(1), -6);
  EXPECT_EQ(A(2), -8);
  EXPECT_TRUE(Shows(" CAN NOT CONFIGURE MORE DEVICES THAN FOUND ON THE BUS !")) << ScreenText();
}

}  // namespace
}  // namespace bus_testing
