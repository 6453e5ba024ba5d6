// What keeping accounts in a state file adds to each fill: one fill booked in an account's
// ledger without a file, and with one (WAL, synchronous=NORMAL, one transaction per fill).
//
//   kept_fills [--benchmark_min_time=...]
// The file goes to $TMPDIR (default /tmp); give TMPDIR a directory on the disk the service
// would use.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "accounts/account_ledger.h"

namespace sandbox {
namespace {

// Alternating buys and sells, so the position opens, grows, shrinks and reverses.
fillNotification nthFill(std::size_t i) {
  return {i % 3 == 0 ? "sell" : "buy", 0.5 + static_cast<double>(i % 7) * 0.1,
          100000 + static_cast<double>(i % 50)};
}

void bookFills(benchmark::State& state, bool kept) {
  boost::asio::io_context io;
  RunContext run(io);
  Config cfg;
  cfg.Venue = "bench";
  cfg.ChargeFees = true;
  const auto routes = newRouteSet();
  routes->set(RouteConfig{.RouteID = "r1", .Symbol = cfg.Symbol, .TakerFeePercent = 0.05});
  Positions positions;
  MarginAccount margin;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path path =
      std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "sandbox-kept-fills.db";
  std::filesystem::remove(path);
  std::unique_ptr<AccountStore> store;
  if (kept) {
    auto opened = AccountStore::open(path.string(), cfg.Venue, cfg.Symbol);
    if (!opened) throw std::runtime_error(opened.error().text);
    store = std::move(*opened);
  }
  AccountLedger ledger(run, cfg, "a", *routes, positions, margin, store.get());
  std::size_t i = 0;
  for (auto _ : state) {
    if (!ledger.enter(nthFill(i++))) state.SkipWithError("a fill was not kept");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
  store.reset();
  std::filesystem::remove(path);
}

void BM_BookFillInMemory(benchmark::State& state) {
  bookFills(state, false);
}
void BM_BookFillKept(benchmark::State& state) {
  bookFills(state, true);
}

BENCHMARK(BM_BookFillInMemory);
BENCHMARK(BM_BookFillKept);

}  // namespace
}  // namespace sandbox

BENCHMARK_MAIN();
