// The key decoder: every decoded step consumes bytes it was given, and the keys of a
// byte stream do not depend on how the stream was split into reads.
#include <algorithm>
#include <vector>

#include "console/keys.hpp"
#include "fuzz.hpp"

namespace {

std::vector<console::Key> KeysOf(const std::string& stream, const std::vector<std::size_t>& cuts) {
  console::KeyDecoder decoder;
  std::string input;
  std::vector<console::Key> keys;
  auto drain = [&](bool final) {
    while (!input.empty()) {
      const console::DecodedKey d = decoder.Next(input, final);
      if (d.kind == console::DecodedKey::Kind::NeedMore) {
        if (final) fuzz::Fail("more bytes wanted after the escape wait");
        return;
      }
      if (d.used == 0 || d.used > input.size())
        fuzz::Fail("a step that takes no bytes or too many");
      if (d.kind == console::DecodedKey::Kind::Key) keys.push_back(d.key);
      input.erase(0, d.used);
    }
  };
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    input += stream.substr(from, cut - from);
    from = cut;
    drain(false);
  }
  input += stream.substr(from);
  drain(false);
  drain(true);
  return keys;
}

}  // namespace

HFCAL_FUZZ_TARGET {
  fuzz::Bytes in(data, size);
  const std::size_t nCuts = in.Byte() % 8;
  std::vector<std::uint8_t> raw;
  for (std::size_t k = 0; k < nCuts; ++k) raw.push_back(in.Byte());
  const std::string stream = in.Rest();
  std::vector<std::size_t> cuts;
  for (std::uint8_t r : raw) cuts.push_back(stream.empty() ? 0 : r % (stream.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  if (KeysOf(stream, {}) != KeysOf(stream, cuts)) fuzz::Fail("keys depend on the read split");
  return 0;
}
