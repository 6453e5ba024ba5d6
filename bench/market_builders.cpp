// Cost of building and encoding one market envelope of each kind.
#include <benchmark/benchmark.h>

#include "market/market_builders.h"

namespace {

sandbox::Config config() {
  sandbox::Config cfg;
  cfg.Venue = "sandbox";
  return cfg;
}

// The config and the random source are made outside the loop, so only the build is timed.
// DoNotOptimize keeps the compiler from dropping the unused result; the other two benchmarks work
// the same way.
void BM_Ticker(benchmark::State& state) {
  const auto cfg = config();
  sandbox::RandomSource random;
  for (auto _ : state) benchmark::DoNotOptimize(sandbox::buildTicker(cfg, 105003.7, random));
}
BENCHMARK(BM_Ticker);

// The price passed in is the same as for the ticker and the trade.
void BM_SnapshotDepth20(benchmark::State& state) {
  const auto cfg = config();
  sandbox::RandomSource random;
  for (auto _ : state) benchmark::DoNotOptimize(sandbox::buildSnapshot(cfg, 105003.7, random));
}
BENCHMARK(BM_SnapshotDepth20);

void BM_Trade(benchmark::State& state) {
  const auto cfg = config();
  sandbox::RandomSource random;
  for (auto _ : state) benchmark::DoNotOptimize(sandbox::buildTrade(cfg, 105003.7, random));
}
BENCHMARK(BM_Trade);

}  // namespace

BENCHMARK_MAIN();
