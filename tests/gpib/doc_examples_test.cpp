// The configurations the documentation shows are ones the parser accepts: the example
// file and every example of the configuration's manual page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpib/config.hpp"
#include "sim/transport.hpp"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The example blocks (.EX ... .EE) of a manual page that are configuration files, with
// the page's escaped minus signs turned back into the characters a user types.
std::vector<std::string> PageExamples(const std::string& page) {
  std::vector<std::string> out;
  std::istringstream lines(page);
  std::string line, block;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line == ".EX") {
      inside = true;
      block.clear();
    } else if (line == ".EE") {
      inside = false;
      if (block.starts_with("[")) out.push_back(block);
    } else if (inside) {
      for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
      block += line + "\n";
    }
  }
  return out;
}

TEST(DocumentedConfiguration, TheExampleFileDefinesTheBoardAndDeviceTheProgramNeeds) {
  const std::string path = HFCAL_DOC_DIR "/gpib.conf";
  const gpib::Config config = gpib::ParseConfig(ReadFile(path), path);
  ASSERT_EQ(config.boards.size(), 1u);
  EXPECT_EQ(config.boards[0].name, "GPIB0");
  EXPECT_EQ(config.boards[0].interface, "sim");
  ASSERT_EQ(config.devices.size(), 1u);
  EXPECT_EQ(config.devices[0].name, "VORDEV1");
  // The bench it describes, not the default one.
  const sim::Setup& bench = sim::SetupOf(config.Settings("sim"));
  ASSERT_EQ(bench.instruments.size(), 2u);
  EXPECT_TRUE(bench.instruments[0].mainframe);
  EXPECT_FALSE(bench.instruments[0].strap) << "the example must reach the menus";
}

TEST(DocumentedConfiguration, EveryExampleOfTheManualPageParses) {
  const std::string path = HFCAL_DOC_DIR "/man/hfcal-gpib.conf.5";
  const std::vector<std::string> examples = PageExamples(ReadFile(path));
  ASSERT_GE(examples.size(), 4u) << "sim, TCP adapter, serial adapter and board examples";
  for (const auto& text : examples) {
    SCOPED_TRACE(text);
    EXPECT_NO_THROW(gpib::ParseConfig(text, path));
  }
}

}  // namespace
