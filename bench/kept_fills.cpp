// What keeping accounts in a state file adds to each fill: one fill booked in an account's
// ledger without a file, and with one (WAL, synchronous=NORMAL), committed after every fill
// (orders one at a time) and once per 16 fills (a burst: the hub link commits before it
// writes, so the fills booked meanwhile share one commit). Beside them, the anchor: one append
// of a 4 KiB page to a file, the write that each commit makes at the least.
//
//   kept_fills [--benchmark_min_time=...]
// The files go to $TMPDIR (default /tmp); give TMPDIR a directory on the disk the service
// would use.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "accounts/account_ledger.h"

namespace sandbox {
namespace {

std::filesystem::path benchFile(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / name;
}

// Alternating buys and sells, so the position opens, grows, shrinks and reverses.
fillNotification nthFill(std::size_t i) {
  return {i % 3 == 0 ? "sell" : "buy", 0.5 + static_cast<double>(i % 7) * 0.1,
          100000 + static_cast<double>(i % 50)};
}

// fillsPerCommit 0: no state file.
void bookFills(benchmark::State& state, std::size_t fillsPerCommit) {
  boost::asio::io_context io;
  RunContext run(io);
  Config cfg;
  cfg.Venue = "bench";
  cfg.ChargeFees = true;
  const auto routes = newRouteSet();
  routes->set(RouteConfig{.RouteID = "r1", .Symbol = cfg.Symbol, .TakerFeePercent = 0.05});
  Positions positions;
  MarginAccount margin;
  const std::filesystem::path path = benchFile("sandbox-kept-fills.db");
  std::filesystem::remove(path);
  std::unique_ptr<AccountStore> store;
  if (fillsPerCommit > 0) {
    auto opened = AccountStore::open(path.string(), cfg.Venue, cfg.Symbol);
    if (!opened) throw std::runtime_error(opened.error().text);
    store = std::move(*opened);
  }
  KeptState kept(run, store.get());
  AccountLedger ledger(cfg, "a", *routes, positions, margin, &kept);
  std::size_t i = 0;
  for (auto _ : state) {
    bool done = ledger.enter(nthFill(i++));
    if (fillsPerCommit > 0 && i % fillsPerCommit == 0) done = done && ledger.commit();
    if (!done) state.SkipWithError("a fill was not kept");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
  store.reset();
  std::filesystem::remove(path);
}

void BM_BookFillInMemory(benchmark::State& state) {
  bookFills(state, 0);
}
void BM_BookFillKeptOneByOne(benchmark::State& state) {
  bookFills(state, 1);
}
void BM_BookFillKeptInBursts(benchmark::State& state) {
  bookFills(state, 16);
}

void BM_AppendPage(benchmark::State& state) {
  const std::filesystem::path path = benchFile("sandbox-append-page");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  const std::string page(4096 + 24, 'x');  // a page and its frame header
  std::size_t written = 0;
  for (auto _ : state) {
    if (::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())) {
      state.SkipWithError("short write");
    }
    // Restart the file now and then, as the checkpoints restart the write-ahead log.
    if (++written % 1000 == 0 && ::ftruncate(fd, 0) == 0) ::lseek(fd, 0, SEEK_SET);
  }
  ::close(fd);
  std::filesystem::remove(path);
}

BENCHMARK(BM_BookFillInMemory);
BENCHMARK(BM_BookFillKeptOneByOne);
BENCHMARK(BM_BookFillKeptInBursts);
BENCHMARK(BM_AppendPage);

}  // namespace
}  // namespace sandbox

BENCHMARK_MAIN();
