// hfcal's command line from any words (the input split at NUL bytes): the parse ends,
// options that do not go together are refused with a reason, the run number is never
// negative, and the command tail holds nothing but the words.
#include <vector>

#include "app/cli.hpp"
#include "fuzz.hpp"

HFCAL_FUZZ_TARGET {
  std::vector<std::string> words = {"hfcal"};
  std::string word;
  for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (words.size() < 64) words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const app::CommandLine line = app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());

  if (line.run < 0) fuzz::Fail("a negative run");
  if (line.error.empty()) {
    if (line.restore.empty() && (line.run > 0 || line.yes))
      fuzz::Fail("--run or --yes taken without --restore");
    if (!line.restore.empty() && !line.record.empty())
      fuzz::Fail("--restore and --record taken together");
  }
  // The tail is made of the words that are no option: it is never longer than them all.
  std::size_t all = 0;
  for (std::size_t k = 1; k < words.size(); ++k) all += words[k].size() + 1;
  if (line.tail.size() > all) fuzz::Fail("a tail longer than the words");
  return 0;
}
