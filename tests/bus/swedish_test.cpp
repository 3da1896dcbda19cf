// The Swedish operator messages of the lookup, the scan and the identification. The
// expected lines are written in UTF-8 as an operator reads them and turned into the
// code-page-437 bytes the screen must hold, so a message stored as UTF-8, or with a
// wrong letter, shows up as a difference in the cells.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus_fixture.hpp"

namespace bus_testing {
namespace {

using console::ExitStatus;

// Walks the text byte by byte and tries the six Swedish letters at each position: a match becomes
// one code-page byte and the whole UTF-8 sequence is skipped, so "PÅ" (50 C3 85 in hex) comes out
// as 50 8F. One byte out per letter is what lets an index into the result serve as a screen
// column.
std::string Cp437(std::string_view utf8) {
  struct Letter {
    std::string_view utf8;
    unsigned char cp437;
  };
  // A letter outside this table passes through as its UTF-8 bytes, and the expected line would
  // then not match the screen; extend the table before using one in a message.
  static constexpr Letter letters[] = {{"å", 134}, {"ä", 132}, {"ö", 148},
                                       {"Å", 143}, {"Ä", 142}, {"Ö", 153}};
  std::string out;
  // No step in the loop header: a match advances i by the letter's length, anything else by one.
  for (std::size_t i = 0; i < utf8.size();) {
    bool mapped = false;
    for (const Letter& l : letters) {
      if (utf8.substr(i, l.utf8.size()) == l.utf8) {
        out.push_back(static_cast<char>(l.cp437));
        i += l.utf8.size();
        mapped = true;
        break;
      }
    }
    if (!mapped) out.push_back(utf8[i++]);
  }
  return out;
}

class SwedishTest : public BusTest {
 protected:
  // Row and column (1-based) where `bytes` starts on the screen; {0, 0} when absent.
  static std::pair<int, int> Find(const std::string& bytes) {
    // Rows are searched one at a time from the top, so a message wrapped over two rows is not
    // found, and a repeated one gives its uppermost row.
    for (int row = 1; row <= console::kRows; ++row) {
      const auto at = console::State().screen.RowText(row).find(bytes);
      if (at != std::string::npos) return {row, static_cast<int>(at) + 1};
    }
    // Row 0 cannot be mistaken for a hit, since real rows start at 1.
    return {0, 0};
  }
};

TEST_F(SwedishTest, MessagesReachTheScreenAsCodePage437) {
  const std::string esc(1, console::ESC);
  const char* const prompt =
      " TRYCK PÅ <ESC> FÖR ATT AVBRYTA, ELLER ANNAN TANGENT FÖR ATT FÖRSÖKA IGEN ... ";
  struct Case {
    const char* name;
    // The cases are built before the loop calls SetUp, so each gets the bus as an argument at the
    // time it runs.
    std::function<void(FakeBus&)> run;  // ends the program after the key pressed
    ExitStatus status;
    std::vector<const char*> lines;  // each begins in column 1 of a row of its own
  };
  const Case cases[] = {
      {"board",
       [](FakeBus&) {
         std::int16_t board = 0;
         gpib::FindBoard("GPIB7", board);
       },
       ExitStatus::Installation,
       {" HITTAR EJ \"GPIB7\"",
        " KONTROLLERA HÅRDVARAN OCH/ELLER gpib.com (KÖR ibconf.exe OCH BOOTA OM) !",
        " TRYCK PÅ NÅGON TANGENT ... "}},
      {"device",
       [](FakeBus&) {
         std::string name = "NODEV";
         std::int16_t dev = 0;
         gpib::FindDevice(name, dev);
       },
       ExitStatus::Installation,
       {" \"NODEV\" ÄR EJ INSTALLERAD I gpib.com - KÖR ibconf.exe OCH BOOTA OM !",
        " TRYCK PÅ NÅGON TANGENT ... "}},
      {"empty bus",
       [](FakeBus&) { gpib::FindAddress(0); },
       ExitStatus::OperatorQuit,
       {" KAN EJ HITTA NÅGOT INSTRUMENT PÅ BUSSEN !",
        " KOLLA INSTÄLLNINGARNA (ADRESS > 0 OCH MODE = T/L) !", prompt}},
      {"too many",
       [](FakeBus& bus) {
         // Fifteen listeners, one above the limit of 14.
         for (int pad = 1; pad <= 15; ++pad) bus.Put(pad);
         gpib::FindAddress(0);
       },
       ExitStatus::OperatorQuit,
       {" FÖR MÅNGA (MER ÄN 14) INSTRUMENT PÅ BUSSEN !", prompt}},
      {"more than expected",
       [](FakeBus& bus) {
         bus.Put(3);
         bus.Put(5);
         // A negative expectation is an upper limit: -1 accepts one device, so two are too many.
         gpib::FindAddress(-1);
       },
       ExitStatus::OperatorQuit,
       {" HAR HITTAT FLER INSTRUMENT ÄN FÖRVÄNTAT FÖR DENNA APPLIKATION !",
        " ANTAL HITTADE INSTRUMENT: 2 - FÖRVÄNTAT ANTAL INSTRUMENT: 1 ", prompt}},
      {"fewer than expected",
       [](FakeBus& bus) {
         bus.Put(3);
         // A small positive expectation is an exact count; one listener falls short of 2.
         gpib::FindAddress(2);
       },
       ExitStatus::OperatorQuit,
       {" HAR EJ HITTAT TILLRÄCKLIGT MÅNGA INSTRUMENT FÖR DENNA APPLIKATION !",
        " ANTAL HITTADE INSTRUMENT: 1 - FÖRVÄNTAT ANTAL INSTRUMENT: 2 ", prompt}},
      {"removed",
       [](FakeBus& bus) {
         Table({4});
         // The negated address marks entry 1 as bound, with its descriptor in element 15. Only
         // address 9 listens, so the bound device at 4 counts as removed.
         gpib::lib.Address[1] = -4;
         gpib::lib.Address[15] = 2;
         bus.Put(9);
         gpib::FindAddress(0);
       },
       ExitStatus::OperatorQuit,
       {" MINST ETT AV TIDIGARE KONFIGURERADE INSTRUMENT FINNS EJ KVAR PÅ BUSSEN !", prompt}},
      {"expectation out of range",
       [](FakeBus&) { gpib::FindAddress(29); },
       ExitStatus::ProgramError,
       {" PROGRAM FEL - FÖR MÅNGA (>14) FÖRVÄNTADE INSTRUMENT !", " PROGRAMMET STOPPAT"}},
      {"full table",
       [](FakeBus&) {
         std::string name = "VORDEV1", expected = "W82";
         std::int16_t dev = 0;
         // Nothing was scanned or put on the bus, so no entry is left to configure and the count
         // shown is 0.
         gpib::ConfigDevice(name, "ID?", expected, dev);
       },
       ExitStatus::OperatorQuit,
       {" KAN EJ KONFIGURERA FLERA INSTRUMENT ÄN SOM FINNS PÅ BUSSEN !",
        " ANTAL HITTADE INSTRUMENT: 0 ", prompt}},
      {"mismatch",
       [](FakeBus& bus) {
         // Both table entries answer, but neither reply contains "W82"; each reply is listed on a
         // row of its own.
         Table({4, 9});
         bus.Put(4, "ID QRT80");
         bus.Put(9, "ID W81");
         std::string name = "VORDEV1", expected = "W82";
         std::int16_t dev = 0;
         gpib::ConfigDevice(name, "ID?", expected, dev);
       },
       ExitStatus::OperatorQuit,
       {" FÖRVÄNTAT ID-SVAR FRÅN INSTRUMENT EJ FUNNET !", "          FRÅGA: \"ID?\"",
        " FÖRVÄNTAT SVAR: \"W82\"", "  MOTTAGET SVAR: \"ID QRT80\"", "                 \"ID W81\"",
        prompt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    gpib::settings.Swedish = 1;
    // Esc quits at the retry prompts and equally serves as the "any key" of the two lookup
    // messages.
    keys().Press(esc);
    EXPECT_EQ(Ends([&] { c.run(*bus); }), c.status);
    int previous = 0;
    for (const char* line : c.lines) {
      const std::string bytes = Cp437(line);
      const auto [row, col] = Find(bytes);
      // Fatal, because the column and cell checks below need a real row; the cases after this one
      // are then not run.
      ASSERT_NE(row, 0) << line << "\n" << ScreenText();
      EXPECT_EQ(col, 1) << line;
      // Starting from 0 lets the first line stand on any row; each later one must be strictly
      // lower.
      EXPECT_GT(row, previous) << line << ": lines in order, each on its own row";
      previous = row;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Both sides are compared as unsigned values: where char is signed, a letter such as Å
        // (143) would otherwise be negative.
        EXPECT_EQ(console::State().screen.At(row, col + static_cast<int>(i)).ch,
                  static_cast<unsigned char>(bytes[i]))
            << line << ", column " << col + i;
      }
    }
  }
}

}  // namespace
}  // namespace bus_testing
