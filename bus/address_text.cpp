// Host, port and options of a transport's address text.
#include "bus/address_text.hpp"

#include <charconv>

namespace bus {

// A false return may still have changed v: "70000" with hi 65535 is stored before the range test
// refuses it.
bool AddressNumber(std::string_view key, std::string_view text, int lo, int hi, int& v,
                   std::string& error) {
  // from_chars skips no spaces and takes no plus sign, and p must reach the end of the text, so
  // "80x" is refused.
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) {
    error = std::string(key) + " must be a number from " + std::to_string(lo) + " to " +
            std::to_string(hi) + ", not \"" + std::string(text) + "\"";
    return false;
  }
  return true;
}

bool SplitHostPort(std::string_view text, std::string_view what, std::string& host,
                   std::string_view& port, std::string& error) {
  const std::string where = "the " + std::string(what) + " address";
  std::string_view h = text;
  port = {};
  if (h.starts_with("[")) {
    const auto close = h.find(']');
    if (close == std::string_view::npos) {
      error = "unclosed '[' in " + where;
      return false;
    }
    if (close + 1 < h.size()) {
      if (h[close + 1] != ':') {
        error = "expected ':' after ']' in " + where;
        return false;
      }
      // In "[::1]:1234" close is 4, so the port starts at index 6 and the host is the three
      // characters between the brackets.
      port = h.substr(close + 2);
    }
    h = h.substr(1, close - 1);
  } else if (const auto colon = h.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits, which is why an IPv6 address needs its brackets.
    port = h.substr(colon + 1);
    h = h.substr(0, colon);
  }
  if (h.empty()) {
    error = where + " names no host";
    return false;
  }
  // The host is written only on success, while port may already be set on failure. It is a view
  // into text and is not checked as a number here.
  host = h;
  return true;
}

void SplitAddressQuery(std::string_view text, std::string_view& address, std::string_view& query) {
  if (text.starts_with("//")) text.remove_prefix(2);
  query = {};
  if (const auto q = text.find('?'); q != std::string_view::npos) {
    query = text.substr(q + 1);
    text = text.substr(0, q);
  }
  address = text;
}

bool ForEachOption(std::string_view query,
                   const std::function<bool(std::string_view key, std::string_view value)>& each) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // Without an '&' the rest was the last item, and the empty query ends the loop. A doubled '&'
    // yields an empty key; a trailing one yields nothing.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = item.find('=');
    // Only the first '=' splits, so "k=a=b" has the value "a=b".
    const std::string_view key = item.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    if (!each(key, value)) return false;
  }
  return true;
}

}  // namespace bus
