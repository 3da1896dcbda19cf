#pragma once
// Runs of the tool that keep a record, on the headless console and the simulated bench:
// a private directory for the record files and the record's lines read back.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/record.hpp"
#include "app/restore.hpp"
#include "app_fixture.hpp"
#include "base/text.hpp"

namespace app_testing {

class RecordFixture : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    std::string pattern = std::filesystem::temp_directory_path().string() + "/hfcal-record.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    Reset();
  }
  void TearDown() override {
    Reset();
    std::filesystem::remove_all(dir_);
  }
  static void Reset() {
    app::CloseRecord();
    app::record = {};
    app::restore = {};
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The record's lines after its header row.
  static std::vector<app::RecordLine> Lines(const std::string& path) {
    return app::ParseRecord(Read(path), path);
  }

  // One line of a record, from the fields that matter to a case.
  static std::string Line(const std::string& run, const std::string& event,
                          std::vector<std::pair<app::Column, std::string>> fields) {
    std::vector<std::string> f(app::kColumns);
    f[app::kTime] = "2026-12-24T08:00:00.000Z";
    f[app::kRun] = run;
    f[app::kEvent] = event;
    for (auto& [column, value] : fields) f[column] = value;
    return app::CsvLine(f);
  }
  static std::string Header() { return app::RecordHeaderRow() + "\r\n"; }
  static std::string RunLine(const std::string& run, const std::string& version = "1.01",
                             const std::string& id = "ID QRT80,V1.01") {
    return Line(run, "run", {{app::kVersion, version}, {app::kIdentification, id}});
  }
  static std::string WriteLine(const std::string& run, const std::string& compartment,
                               const std::string& constant, const std::string& asFound) {
    return Line(run, "write",
                {{app::kCompartment, compartment},
                 {app::kConstant, constant},
                 {app::kAsFound, asFound},
                 {app::kSent, compartment + "CAL " + constant + ": .5"}});
  }

  // Runs the restore as main does: the record opened and planned, then the terminal part.
  // What it says on standard error (or would, once the terminal is back) goes to said_.
  RunEnd Restore(const std::string& path, bool yes, int run = 0) {
    app::CommandLine line;
    line.restore = path;
    line.run = run;
    line.yes = yes;
    testing::internal::CaptureStderr();
    const int status = app::PrepareRecord(line, {});
    said_ = testing::internal::GetCapturedStderr();
    if (status != 0) return {static_cast<console::ExitStatus>(status)};
    try {
      app::RunRestore("", yes);
    } catch (const console::ProgramEnd& end) {
      said_ += base::Escaped(end.reason);  // on stderr once the terminal is back, escaped
      return {end.status};
    } catch (const console::KeysExhausted&) {
      return {};
    }
    return {};
  }
  // The calibration writes the mainframe received.
  std::vector<std::string> CalWrites() {
    std::vector<std::string> out;
    for (const sim::Received& r : bus().bench.Log()) {
      if (r.message.find("CAL ") != std::string::npos) out.push_back(r.message);
    }
    return out;
  }

  std::string dir_;
  std::string said_;
};

}  // namespace app_testing
