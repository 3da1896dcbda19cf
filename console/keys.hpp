#pragma once
// Bytes from the terminal turned into keys as the PC keyboard delivers them: one
// character, or NUL + scan code. Escape sequences come from constant tables; a sequence
// that is not in them is dropped whole rather than typed as text.
#include <cstddef>
#include <string_view>

#include "console/backend.hpp"

namespace console {

struct DecodedKey {
  enum class Kind { Key, Drop, NeedMore };
  Kind kind = Kind::NeedMore;
  std::size_t used = 0;   // bytes taken from the front (Key and Drop)
  Key key;                // Kind::Key only
  bool overlong = false;  // Drop of a sequence cut off as too long: its rest follows
};

// Decodes the first key of `bytes`. `final` says that no more bytes are coming soon (the
// short escape wait has passed): a lone ESC is then the Esc key, and an unfinished
// sequence is dropped. Without `final`, an unfinished sequence gives NeedMore.
DecodedKey DecodeKey(std::string_view bytes, bool final);

// DecodeKey for a stream of reads: the rest of a sequence cut off as too long is dropped
// as well when it comes in a later read, so the keys do not depend on how the bytes
// were split.
class KeyDecoder {
 public:
  DecodedKey Next(std::string_view bytes, bool final);

 private:
  bool skipping_ = false;
};

}  // namespace console
