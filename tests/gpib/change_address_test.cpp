// The address change: range, rounding, the current address, taken / found / not located
// addresses, the confirmation in both languages, and descriptors the table does not know.
#include "cp437.hpp"
#include "fixture.hpp"

namespace gpib_testing {
namespace {

using gpib::lib;

// The parentheses pick the count constructor: one character with code 13, the Enter key. With
// braces it would be two characters, codes 1 and 13.
const std::string kEnter(1, 13);

// Every test starts from the same table. Address[0] counts the entries, Address[-i] is where the
// scan found instrument i, Address[i] is its entry and Address[14 + i] its descriptor. An entry is
// negative while a descriptor is bound to it, so -4 in element 1 with kMf in element 15 means kMf
// is at 4; 9 and 12 are found but unbound.
class ChangeAddressTest : public GpibTest {
 protected:
  void SetUp() override {
    GpibTest::SetUp();
    // A scan found 4, 9 and 12; the mainframe at 4 is bound to MF.
    auto& A = lib.Address;
    A[0] = 3;
    A[-1] = 4, A[-2] = 9, A[-3] = 12;
    A[1] = -4, A[2] = 9, A[3] = 12;
    A[15] = kMf;
    gpib::ibpad(kMf, 4);
    // Drops the setup's own ibpad from the trace, so a count of 0 later means ChangeAddress made
    // no such call.
    gpib::ClearTrace();
  }
  // Runs ChangeAddress on DEV with NewAddress and the keys; the result.
  std::int16_t Change(std::int16_t DEV, std::int16_t NewAddress, const std::string& typed = "") {
    keys().Type(typed);
    gpib::ChangeAddress(DEV, NewAddress);
    EXPECT_EQ(keys().KeysLeft(), 0u) << "keys left over";
    return NewAddress;
  }
  // Copies the table from kFirst through kLast, so one comparison catches a stray write to a scan
  // result, an entry or a descriptor element.
  static std::vector<std::int16_t> Table() {
    std::vector<std::int16_t> cells;
    for (int i = gpib::AddressTable::kFirst; i <= gpib::AddressTable::kLast; ++i)
      cells.push_back(lib.Address[i]);
    return cells;
  }
};

// A given 0 asks the operator; other values are judged as they are. Refusals come back negative:
// 31 gives -31, and -5 is not turned into 5. An entry that reads 0 or is empty gives -1, but only
// the former shows the range message.
TEST_F(ChangeAddressTest, RangeRoundingAndTheOperatorsEntry) {
  const std::string range = " THE ADDRESS MUST BE GREATER THAN 0 AND LESS THAN 31 !";
  const struct {
    const char* name;
    std::int16_t given;
    std::string typed;
    std::int16_t want;
    bool rangeMessage;
    int pad;  // the descriptor's address afterwards
  } cases[] = {
      {"31 is out of range", 31, "", -31, true, 4},
      {"a negative address stays as it is", -5, "", -5, true, 4},
      {"0 entered", 0, "0" + kEnter, -1, true, 4},
      {"nothing entered", 0, kEnter, -1, false, 4},
      {"a blank entered reads 0", 0, " " + kEnter, -1, true, 4},
      // "7.5" fills the entry (the point does not count), then the confirmation: nothing
      // was found at 8 or 6.
      {"seven and a half gives 8", 0, "7.5y", 8, false, 8},
      {"six and a half gives 6 (half to even)", 0, "6.5y", 6, false, 6},
      {"two digits end the entry", 0, "12", 12, false, 12},
      {"the current address changes nothing", 4, "", 4, false, 4},
      {"the current address entered", 0, "4" + kEnter, 4, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the setup again for each case, because a successful change moves both the descriptor
    // and entry 1.
    SetUp();
    EXPECT_EQ(Change(kMf, c.given, c.typed), c.want);
    EXPECT_EQ(Shows(range), c.rangeMessage) << ScreenText();
    EXPECT_EQ(gpib::DescriptorPad(kMf), c.pad);
    EXPECT_EQ(lib.Address[1], -c.pad);  // the entry follows the descriptor
    EXPECT_EQ(lib.Address[-1], 4);      // where it was found stays
    EXPECT_EQ(lib.Address[15], kMf);
    if (c.pad == 4) {
      EXPECT_EQ(CountCalls("ibpad"), 0);
    }
    // One alarm comes with the range message and one with the confirmation. A typed 'y' marks the
    // cases that reach the confirmation; 12 was found by the scan, so it is accepted silently.
    EXPECT_EQ(Alarms(), c.rangeMessage ? 1u : (c.typed.find('y') != std::string::npos ? 1u : 0u));
  }
}

TEST_F(ChangeAddressTest, PromptShowsTheCurrentAddressInBothLanguages) {
  keys().Type(kEnter);
  std::int16_t address = 0;
  gpib::ChangeAddress(kMf, address);
  EXPECT_EQ(Row(2), " CURRENT ADDRESS = 4 - ENTER THE NEW ADDRESS >>>");

  SetUp();
  gpib::settings.Swedish = 1;
  keys().Type(kEnter);
  address = 0;
  gpib::ChangeAddress(kMf, address);
  EXPECT_EQ(Row(2), " NUVARANDE ADRESS = 4 - ANGE NY ADRESS >>>");
}

TEST_F(ChangeAddressTest, AnAddressABoundDeviceUsesIsRefused) {
  // Two bound devices at 3 and 5, in either order in the table.
  for (bool mfFirst : {true, false}) {
    // Both orders are tried so that the search for a taken address has to look before and after
    // the moving device's own entry.
    SCOPED_TRACE(mfFirst ? "moving device first" : "moving device second");
    SetUp();
    auto& A = lib.Address;
    A[0] = 2;
    A[-1] = 3, A[-2] = 5;
    // Entry and descriptor element must move together, 1 with 15 and 2 with 16, or the table would
    // bind the wrong device.
    A[mfFirst ? 1 : 2] = -5;
    A[mfFirst ? 2 : 1] = -3;
    A[mfFirst ? 15 : 16] = kMf;
    A[mfFirst ? 16 : 15] = kVordev;
    gpib::ibpad(kMf, 5);
    gpib::ClearTrace();
    const auto before = Table();
    EXPECT_EQ(Change(kMf, 3), -3);
    EXPECT_TRUE(Shows(" ADDRESS 3 HAS ALREADY BEEN ASSIGNED TO ANOTHER DEVICE !")) << ScreenText();
    EXPECT_EQ(Table(), before);
    EXPECT_EQ(CountCalls("ibpad"), 0);
    EXPECT_EQ(Alarms(), 1u);
  }
  SetUp();
  gpib::settings.Swedish = 1;
  // The sign makes the difference: entry 2 as 9 is free to take, as -9 with a descriptor it is in
  // use.
  lib.Address[2] = -9;
  lib.Address[16] = kVordev;
  EXPECT_EQ(Change(kMf, 9), -9);
  EXPECT_TRUE(Shows(Cp437(" ADRESS 9 ÄR UPPTAGEN AV ANNAT INSTRUMENT !"))) << ScreenText();
}

// Address 9 is in the scan results and its entry is positive, so neither the question nor the
// refusal applies.
TEST_F(ChangeAddressTest, AnAddressWhereTheScanFoundAnInstrumentChangesWithoutAsking) {
  EXPECT_EQ(Change(kMf, 9), 9);
  EXPECT_EQ(ScreenText(), "");
  EXPECT_EQ(gpib::DescriptorPad(kMf), 9);
  EXPECT_EQ(lib.Address[1], -9);
  EXPECT_EQ(lib.Address[-1], 4);
  EXPECT_EQ(lib.Address[15], kMf);
  EXPECT_EQ(lib.Address[2], 9);  // the other entry is not the routine's business
  EXPECT_EQ(Alarms(), 0u);
}

// Only the prompt's own letter confirms, in either case: Y in English, J in Swedish. Enter and the
// other language's letter decline, which leaves descriptor and entry at 4 and returns -7.
TEST_F(ChangeAddressTest, AnAddressWhereNothingWasFoundAsksInTheLanguageOfThePrompt) {
  const struct {
    bool swedish;
    std::string key;
    bool confirmed;
  } cases[] = {
      {false, "y", true},     {false, "Y", true},  {false, "n", false},
      {false, kEnter, false}, {false, "j", false}, {true, "J", true},
      {true, "j", true},      {true, "y", false},  {true, kEnter, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.swedish ? "sv " : "en ") + c.key);
    SetUp();
    gpib::settings.Swedish = c.swedish;
    EXPECT_EQ(Change(kMf, 7, c.key), c.confirmed ? 7 : -7);
    EXPECT_EQ(gpib::DescriptorPad(kMf), c.confirmed ? 7 : 4);
    EXPECT_EQ(lib.Address[1], c.confirmed ? -7 : -4);
    EXPECT_EQ(Alarms(), 1u);
    const std::string text = ScreenText();
    if (c.swedish) {
      EXPECT_NE(text.find(Cp437(" HAR EJ HITTAT NÅGOT INSTRUMENT PÅ BUSSEN MED ADRESS 7 !\n"
                                " ÄNDRA ADRESS I ALLA FALL (<J> FÖR JA) ? >>>")),
                std::string::npos)
          << text;
    } else {
      EXPECT_NE(text.find(" HAVE NOT LOCATED ANY DEVICE ON THE BUS WITH ADDRESS 7 !\n"
                          " CHANGE ADDRESS ANYWAY (<Y> FOR YES) ? >>>"),
                std::string::npos)
          << text;
    }
  }
}

TEST_F(ChangeAddressTest, RangeMessageInSwedish) {
  gpib::settings.Swedish = 1;
  EXPECT_EQ(Change(kMf, 40), -40);
  EXPECT_TRUE(Shows(Cp437(" ADRESSEN MÅSTE VARA STÖRRE ÄN 0 OCH MINDRE ÄN 31 !"))) << ScreenText();
}

// The prompt takes the current address from the table, not from the driver: kVordev is at 1, yet 0
// is shown because no entry belongs to it.
TEST_F(ChangeAddressTest, ADescriptorBoundToNoEntryIsReaddressedButNotRecorded) {
  gpib::ibpad(kVordev, 1);
  const auto before = Table();
  keys().Type("7" + kEnter + "y");
  std::int16_t address = 0;
  gpib::ChangeAddress(kVordev, address);
  EXPECT_EQ(address, 7);
  EXPECT_EQ(Row(2), " CURRENT ADDRESS = 0 - ENTER THE NEW ADDRESS >>> 7");
  EXPECT_EQ(gpib::DescriptorPad(kVordev), 7);
  EXPECT_EQ(Table(), before);  // not element n + 1, not a descriptor element

  // A stale descriptor element of an unbound entry does not make it the device's entry.
  SetUp();
  // Element 16 names kVordev, but entry 2 is still a positive 9 and so unbound. A lookup by
  // descriptor alone would wrongly rewrite entry 2 to -12.
  lib.Address[2 + 14] = kVordev;
  const auto stale = Table();
  EXPECT_EQ(Change(kVordev, 12), 12);
  EXPECT_EQ(Table(), stale);
}

TEST_F(ChangeAddressTest, AFailedAddressChangeIsReportedAndRecordsNothing) {
  // A descriptor the driver never handed out: the driver refuses the change.
  constexpr std::int16_t kUnknown = 40;
  // Binds entry 1 to the unknown descriptor, so the lookup succeeds and the change gets as far as
  // the driver. Address 9 needs no confirmation, which leaves the driver's refusal as the only
  // reason for -9.
  lib.Address[15] = kUnknown;
  const auto before = Table();
  EXPECT_EQ(Change(kUnknown, 9), -9);
  EXPECT_TRUE(Shows(" GPIB ERROR # 0 -")) << ScreenText();
  EXPECT_EQ(Table(), before);
  EXPECT_EQ(gpib::DescriptorPad(kMf), 4);
}

// Unlike a refused address, this one keeps its sign: 9 stays 9. The empty trace shows that the
// driver was not called at all.
TEST_F(ChangeAddressTest, AnUndefinedDescriptorAsksAndChangesNothing) {
  keys().Type("y");
  std::int16_t address = 9;
  const auto before = Table();
  gpib::ChangeAddress(0, address);
  EXPECT_EQ(address, 9);
  EXPECT_TRUE(Shows(" PROGRAM ERROR - DEVICE IDENTIFIER VARABLE NOT DEFINED !"));
  EXPECT_EQ(Table(), before);
  EXPECT_TRUE(gpib::TraceEntries().empty());
}

TEST_F(ChangeAddressTest, HelpModeOnlyDescribes) {
  console::help.GpibHelpMode = 1;
  std::int16_t address = 9;
  const auto before = Table();
  gpib::ChangeAddress(kMf, address);
  EXPECT_EQ(Row(1), " DEV%, NewAddress% - version 3.1");  // its own description, no prompt
  EXPECT_EQ(address, 9);
  EXPECT_EQ(Table(), before);
  EXPECT_TRUE(gpib::TraceEntries().empty());
}

}  // namespace
}  // namespace gpib_testing
