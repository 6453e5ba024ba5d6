// A cache hit for one year of one-minute candles: reading and decoding the cache file, and the
// memory the decoded list holds for the replay.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/files.h"
#include "market/history_cache.h"

namespace {

// 365 days of 1440 minutes, which matches the span set in config().
constexpr int kCandlesPerYear = 525600;

sandbox::Config config(const std::string& dir) {
  sandbox::Config cfg;
  cfg.HistorySource = "coinbase";
  cfg.HistoryStart = "2023-01-01T00:00";
  cfg.HistoryEnd = "2024-01-01T00:00";
  cfg.HistoryCacheDir = dir;
  return cfg;
}

// A year of candles as an exchange reports them: cent prices along a random walk, volumes with
// eight decimals.
std::vector<sandbox::Candle> year() {
  // The fixed seed repeats the same candles on each run, so file sizes and times stay comparable.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0, 20);
  std::uniform_int_distribution<long> volume(1, 5'000'000'000);
  std::vector<sandbox::Candle> candles;
  candles.reserve(kCandlesPerYear);
  // The walk is kept in whole cents, so rounding errors do not build up; 2'000'000 is a price of
  // 20000.00.
  long cents = 2'000'000;
  const auto cent = [](long c) { return static_cast<double>(c) / 100; };
  for (int i = 0; i < kCandlesPerYear; ++i) {
    const long open = cents;
    cents += static_cast<long>(step(rng) * 100);
    // Timestamps advance by 60,000 ms. High lies 7.50 above the larger of open and close and Low
    // 5.25 below the smaller, so each candle is consistent.
    candles.push_back({.TS = (1672531200 + 60L * i) * 1000,
                       .Open = cent(open),
                       .High = cent(std::max(open, cents) + 750),
                       .Low = cent(std::min(open, cents) - 525),
                       .Close = cent(cents),
                       .Volume = static_cast<double>(volume(rng)) / 1e8});
  }
  return candles;
}

// Building and writing the year happens before the loop and is not timed. The process id in the
// directory name keeps simultaneous runs apart.
void BM_CacheHitOneYear(benchmark::State& state) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("history-bench-" + std::to_string(getpid())))
          .string();
  const auto cfg = config(dir);
  const std::string path = sandbox::historyCachePath(cfg);
  sandbox::writeHistoryCache(path, cfg, year());
  const auto fileSize = std::filesystem::file_size(path);

  std::size_t held = 0;
  for (auto _ : state) {
    auto candles = sandbox::readHistoryCache(path, cfg);
    // A wrong candle count is treated as a miss too, so a partial read cannot pass for a fast hit.
    if (!candles || candles->size() != kCandlesPerYear) {
      state.SkipWithError("cache miss");
      break;
    }
    // Capacity rather than size, so that spare room the vector allocated is counted as held
    // memory.
    held = candles->capacity() * sizeof(sandbox::Candle);
    benchmark::DoNotOptimize(candles);
  }
  state.counters["file_MB"] = static_cast<double>(fileSize) / 1e6;
  state.counters["held_bytes_per_candle"] = static_cast<double>(held) / kCandlesPerYear;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CacheHitOneYear)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
