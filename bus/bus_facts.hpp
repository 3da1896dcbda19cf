#pragma once
// Facts of the GPIB bus and of the NI-488 call interface that every layer shares: the
// driver, the library routines, the transports, the simulated bench, the tools and the
// test stand-ins. One copy, so a value cannot drift between them.
#include <array>
#include <cstdint>

namespace bus {

// Primary addresses. The controller usually sits at 0; instruments listen at 1..30.
inline constexpr int kFirstPad = 0;
inline constexpr int kLastPad = 30;
inline constexpr int kPadCount = kLastPad - kFirstPad + 1;
inline constexpr int kFirstInstrumentPad = 1;
constexpr bool ValidPad(int pad) {
  return pad >= kFirstPad && pad <= kLastPad;
}

// Entries of the address table the bus scan fills: at most this many instruments.
inline constexpr int kTableEntries = 14;

// Serial-poll status byte (IEEE 488.2 layout).
inline constexpr std::uint8_t kRqs = 0x40;  // the device requests service
inline constexpr std::uint8_t kEsb = 0x20;  // event summary (an error or event is latched)
inline constexpr std::uint8_t kMav = 0x10;  // a reply is waiting
// What an instrument's status byte holds after a command it could not take: service
// request with the event summary set, with MAV too while a reply waits.
inline constexpr std::uint8_t kSyntaxError = kRqs | kEsb | 0x01;            // 0x61
inline constexpr std::uint8_t kSyntaxErrorWithReply = kSyntaxError | kMav;  // 0x71
constexpr bool IsSyntaxError(std::uint8_t status) {
  return status == kSyntaxError || status == kSyntaxErrorWithReply;
}
constexpr bool RequestsService(std::uint8_t status) {
  return (status & kRqs) != 0;
}

// ibsta bits (the same in every NI-488-style driver, linux-gpib's included).
inline constexpr int kErr = 0x8000, kTimo = 0x4000, kEnd = 0x2000, kSrqi = 0x1000, kRqsBit = 0x0800,
                     kCmpl = 0x0100;
// iberr codes.
inline constexpr int kEdvr = 0, kEcic = 1, kEnol = 2, kEadr = 3, kEarg = 4, kEsac = 5, kEabo = 6,
                     kEneb = 7, kEoip = 10, kEcap = 11, kEfso = 12, kEbus = 14, kEstb = 15,
                     kEsrq = 16, kElck = 21;

// Timeout codes: 0 none, 1 = 10 us ... 11 = 1 s, 12 = 3 s, 13 = 10 s ... 17 = 1000 s.
inline constexpr int kTimeoutCodes = 18;
inline constexpr int kTimeoutNone = 0;
inline constexpr int kTimeout1s = 11;
inline constexpr int kTimeout3s = 12;
inline constexpr int kTimeout10s = 13;
inline constexpr std::array<double, kTimeoutCodes> kTimeoutSeconds = {
    0,   10e-6, 30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3,
    0.1, 0.3,   1,     3,      10,     30,   100,  300,   1000};
constexpr bool ValidTimeoutCode(int code) {
  return code >= 0 && code < kTimeoutCodes;
}
// Seconds of a timeout code: 0 for code 0 (no limit), -1 for a code out of range.
constexpr double TimeoutSeconds(int code) {
  return ValidTimeoutCode(code) ? kTimeoutSeconds[static_cast<std::size_t>(code)] : -1;
}
// The largest code whose limit fits in `seconds`, or 0 when none does (the shortest is
// 10 us): for a wait that must end by a deadline.
constexpr int TimeoutCodeWithin(double seconds) {
  for (int code = kTimeoutCodes - 1; code >= 1; --code)
    if (kTimeoutSeconds[static_cast<std::size_t>(code)] <= seconds * (1 + 1e-9)) return code;
  return kTimeoutNone;
}

}  // namespace bus
