#pragma once
// The NI-488-style driver calls the program uses, and the status words they leave.
// Our own declarations; the calls dispatch to the backend named by the driver
// configuration (the built-in simulated bench when there is none).
#include <cstdint>
#include <string>
#include <string_view>

namespace gpib {

// ibsta bits.
inline constexpr std::int16_t ERR = static_cast<std::int16_t>(0x8000);
inline constexpr std::int16_t TIMO = 0x4000;
inline constexpr std::int16_t END = 0x2000;
inline constexpr std::int16_t SRQI = 0x1000;
inline constexpr std::int16_t RQS = 0x0800;
inline constexpr std::int16_t CMPL = 0x0100;

// iberr codes.
inline constexpr std::int16_t EDVR = 0, ECIC = 1, ENOL = 2, EADR = 3, EARG = 4, ESAC = 5,
                              EABO = 6, ENEB = 7, EOIP = 10, ECAP = 11, EFSO = 12, EBUS = 14,
                              ESTB = 15, ESRQ = 16;

// Timeout codes: 0 none, 1 = 10 us ... 11 = 1 s, 12 = 3 s, 13 = 10 s ... 17 = 1000 s.
inline constexpr int kTimeoutCodes = 18;
double TimeoutSeconds(int code);  // 0 for code 0 (no limit); out of range: -1

// The status words of the last call: 16-bit signed, ERR tested as ibsta < 0.
struct StatusWords {
  std::int16_t ibsta = 0;
  std::int16_t iberr = 0;
  std::int16_t ibcnt = 0;
};
extern StatusWords drv;

// Each call returns ibsta. Descriptors are positive; ibfind gives -1 for a name that
// is not configured.
std::int16_t ibfind(std::string_view name);
std::int16_t ibsic(std::int16_t ud);
std::int16_t ibpad(std::int16_t ud, int pad);
std::int16_t ibtmo(std::int16_t ud, int code);
std::int16_t ibwait(std::int16_t ud, int mask);
std::int16_t ibrsp(std::int16_t ud, std::uint8_t& status);
// Reads up to buffer.size() bytes into the start of buffer; ibcnt = bytes read.
std::int16_t ibrd(std::int16_t ud, std::string& buffer);
std::int16_t ibwrt(std::int16_t ud, std::string_view data);

}  // namespace gpib
