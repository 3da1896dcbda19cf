// CheckError: the driver's status words as one operator line, in English or Swedish.
#include <array>
#include <string>

#include "console/console.hpp"
#include "console/numtext.hpp"
#include "console/settings.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"

namespace gpib {

namespace {

// Texts are code page 437: 0x84 = a-umlaut, 0x86 = a-ring, 0x94 = o-umlaut.
const std::string kQ(1, console::Quote);

struct Message {
  const char* english;
  std::string swedish;
};

// Indexed by iberr; null: no message for that code.
const std::array<const Message*, 22>& Messages() {
  static const Message m0{" DOS error.", " DOS fel."};
  static const Message m1{" function requires GPIB-PC to be CIC.",
                          " funktionen kr\x84ver att GPIB-PC \x84r CIC."};
  static const Message m2{" no listener on write function.",
                          " ingen lyssnare vid s\x84nd funktion."};
  static const Message m3{" GPIB-PC not addressed correctly.", " GPIB-PC ej korrekt adresserad."};
  static const Message m4{" invalid argument to function call.",
                          " ogiltigt argument vid " + kQ + "function call" + kQ + "."};
  static const Message m5{" GPIB-PC not system controller as required.",
                          " GPIB-PC ej system controller."};
  static const Message m6{" timeout.", " tidsgr\x84ns \x94verskriden."};
  static const Message m7{" non-existent GPIB-PC board.", " icke existerande GPIB-PC kort."};
  static const Message m10{" I/O started before previous operation completed.",
                           " I/O b\x94rjade innan tidigare operation avslutats."};
  static const Message m11{" no capability for operation.",
                           " kapacitet saknas f\x94r denna operation."};
  static const Message m12{" file system error.", " fil system fel."};
  static const Message m14{" command error during device call.",
                           " kommando fel vid " + kQ + "device call" + kQ + "."};
  static const Message m15{" serial poll status byte lost.",
                           " tappad " + kQ + "serial poll status byte" + kQ + "."};
  static const Message m16{" SRQ stuck in on position.", " SRQ fast i aktivt l\x84ge."};
  // A gateway shared with other computers: one of them holds the device.
  static const Message m21{" address locked by another client.",
                           " adressen l\x86st av en annan klient."};
  static const std::array<const Message*, 22> table = {
      &m0,  &m1,  &m2,     &m3,  &m4,  &m5,  &m6,     &m7,     nullptr, nullptr, &m10,
      &m11, &m12, nullptr, &m14, &m15, &m16, nullptr, nullptr, nullptr, nullptr, &m21};
  return table;
}

}  // namespace

void CheckError() {
  if (Help("CheckError")) return;
  const std::int16_t sta = drv.ibsta;
  if (sta >= 0) {
    if (sta & TIMO) console::PrintLine(" timeout");
    return;
  }
  const std::int16_t err = drv.iberr;
  console::Print(" GPIB ERROR #" + console::ScreenNum(err) + "-");
  // Codes without a message (8, 9, 13 and any outside the table) leave the line open.
  const auto& table = Messages();
  if (err < 0 || static_cast<std::size_t>(err) >= table.size() || !table[err]) return;
  const Message& m = *table[static_cast<std::size_t>(err)];
  console::PrintLine(gpib::settings.Swedish ? m.swedish : std::string(m.english));
}

}  // namespace gpib
