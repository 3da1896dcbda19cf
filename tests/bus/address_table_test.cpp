/*
 * Checks the bounds of gpib::AddressTable: indexes -14 to 28 work, and one outside them ends the
 * program with ProgramError and a message on screen, for writes and const reads alike.
 */
#include <gtest/gtest.h>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "gpib/address.hpp"

namespace {

using gpib::AddressTable;

TEST(AddressTable, AnIndexOutsideTheTableEndsTheProgramAsAProgramError) {
  {
    AddressTable table;
    table[AddressTable::kFirst] = 1;
    table[AddressTable::kLast] = 2;
    EXPECT_EQ(table[-14] + table[28], 3) << "both ends are in the table";
  }
  for (const int index : {-15, 29, -32768, 32767, 43}) {
    // A fresh console for each index, so the row search below cannot find a message left by the
    // one before.
    console::Reset();
    AddressTable table;
    try {
      table[index] = 1;
      FAIL() << "index " << index << " was accepted";
    } catch (const console::ProgramEnd& end) {
      EXPECT_EQ(end.status, console::ExitStatus::ProgramError) << index;
    }
    // The const reference selects the read-only operator[], which must refuse the index too.
    const AddressTable& view = table;
    EXPECT_THROW(static_cast<void>(view[index]), console::ProgramEnd) << index;
    // The operator sees why the program stopped.
    bool shown = false;
    for (int row = 1; row <= console::kRows; ++row) {
      shown = shown ||
              console::State().screen.RowText(row).find("ADDRESS TABLE INDEX") != std::string::npos;
    }
    EXPECT_TRUE(shown) << index;
  }
}

}  // namespace
