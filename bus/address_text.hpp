#pragma once
// Pieces of the address text of a network transport ("HOST[:PORT]...?key=value&..."),
// shared by the descriptors that parse their own addresses.
#include <functional>
#include <string>
#include <string_view>

namespace bus {

// A decimal number from lo to hi; else error says so, naming key.
bool AddressNumber(std::string_view key, std::string_view text, int lo, int hi, int& v,
                   std::string& error);

// "host", "host:port" or "[v6 address]:port" into host and the port's text ("" when
// none); `what` names the thing in errors ("adapter", "gateway").
bool SplitHostPort(std::string_view text, std::string_view what, std::string& host,
                   std::string_view& port, std::string& error);

// Splits "address?options" and drops a leading "//" of the address.
void SplitAddressQuery(std::string_view text, std::string_view& address, std::string_view& query);

// "key=value&key=value": calls each(key, value) in order until it returns false.
bool ForEachOption(std::string_view query,
                   const std::function<bool(std::string_view key, std::string_view value)>& each);

}  // namespace bus
