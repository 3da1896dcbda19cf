#include "gpib/state.hpp"

namespace gpib {

State state;
Settings& settings = state.settings;
LibraryState& lib = state.library;
StatusWords& drv = state.status;

void Reset() {
  Reset(BuiltinConfig());
}

void Reset(const Config& config) {
  state.settings = {};
  state.library = {};
  ResetDriver(config);  // the status words and the trace too
}

}  // namespace gpib
