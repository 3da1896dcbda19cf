// One AskDevice$ round trip (write the query, read the answer) on the in-process
// simulated bench, with the bus trace kept in memory as in the tests. Run:
//   build/default/bench/gpib/gpib_bench
#include <benchmark/benchmark.h>

#include "console/console.hpp"
#include "console/settings.hpp"
#include "gpib/config.hpp"
#include "gpib/console_session.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/session.hpp"
#include "gpib/state.hpp"
#include "sim/transport.hpp"

namespace {

std::int16_t Setup() {
  console::Reset();
  console::settings = {};
  gpib::Config config = gpib::BuiltinConfig();
  config.devices[0].pad = 4;  // VORDEV1 straight at the mainframe
  gpib::Reset(config);
  gpib::settings.Timeout = 12;
  std::int16_t ud = gpib::ibfind("VORDEV1");
  gpib::WriteDevice(ud, "PATH OFF");
  return ud;
}

void BM_AskDeviceRoundTrip(benchmark::State& state) {
  const std::int16_t ud = Setup();
  for (auto _ : state) {
    std::string answer = gpib::AskDevice(ud, "LCAL? 56");
    benchmark::DoNotOptimize(answer);
    if (answer != " .7") state.SkipWithError("wrong answer");
  }
}
BENCHMARK(BM_AskDeviceRoundTrip);

void BM_ConstantWriteAndReadBack(benchmark::State& state) {
  const std::int16_t ud = Setup();
  for (auto _ : state) {
    gpib::WriteDevice(ud, "LCAL 56: .35");
    benchmark::DoNotOptimize(gpib::AskDevice(ud, "LCAL? 56"));
  }
}
BENCHMARK(BM_ConstantWriteAndReadBack);

}  // namespace

int main(int argc, char** argv) {
  sim::RegisterTransport();
  gpib::Session session(gpib::ConsoleHooks());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
