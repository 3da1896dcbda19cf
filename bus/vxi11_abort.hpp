#pragma once
// The abort channel of a LAN/GPIB gateway: a call of the core channel that is given up
// (its reply did not come in time) may still hold the gateway, and with it the device,
// until its own time runs out. device_abort on the channel that create_link named ends
// it there and then.
#include <cstdint>
#include <optional>
#include <string>

#include "bus/wait.hpp"

namespace bus::vxi11 {

// Opens the abort channel at host:port, calls device_abort for link lid and waits for the
// reply until the deadline. The gateway's error code (0: the call in progress, if any,
// ends), or nothing with the reason in detail.
std::optional<std::int32_t> DeviceAbort(const std::string& host, int port, std::int32_t lid,
                                        std::uint32_t xid, const Deadline& deadline,
                                        std::string& detail);

}  // namespace bus::vxi11
