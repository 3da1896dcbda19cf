// The split of a "CONFIG?" answer into compartment models: never past the text, never
// more than five characters a compartment.
#include "app/startup.hpp"
#include "fuzz.hpp"

HFCAL_FUZZ_TARGET {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto parts = app::SplitConfig(answer);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    if (parts[k].size() > 5) fuzz::Fail("a compartment of more than five characters");
    if (!parts[k].empty() && answer.find(parts[k]) == std::string_view::npos)
      fuzz::Fail("a compartment model that is not in the answer");
  }
  return 0;
}
