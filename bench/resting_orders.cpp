// One account's order side under many resting limit orders:
//   - intake: new limit orders decoded, checked, tracked and answered with "open", per second;
//   - resting: CPU of the whole process while the orders rest and the market moves every
//     500 ms, and the memory each resting order holds;
//   - cancel: the time to cancel every one of them, their "cancelled" updates included.
//
//   resting_orders [ORDERS] [SECONDS]
//
// Everything runs in this process on one io thread, as in the service; the outbound queue is
// drained by a task that only counts what it takes.
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "order_manager.h"
#include "process_usage.h"

namespace asio = boost::asio;
using namespace sandbox;
using Clock = std::chrono::steady_clock;

namespace {

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct Counts {
  std::size_t open = 0;
  std::size_t cancelled = 0;
  std::size_t other = 0;
};

asio::awaitable<void> drain(RunContext& run, EnvelopeQueue& send, Counts& counts) {
  for (;;) {
    auto env = co_await send.pop(run);
    if (!env) co_return;
    if (env->Topic.ends_with(".open")) {
      ++counts.open;
    } else if (env->Topic.ends_with(".cancelled")) {
      ++counts.cancelled;
    } else {
      ++counts.other;
    }
  }
}

// Buys well below the market and sells well above it, so none triggers.
std::string newOrder(std::size_t i) {
  const bool buy = i % 2 == 0;
  const double limit =
      buy ? 50000 + static_cast<double>(i % 10000) : 160000 - static_cast<double>(i % 10000);
  return fmt::format(
      R"({{"order_id":"ord-{:08}","account_id":"a","symbol":"BTC-USD","side":"{}","qty":0.5,"price":{},"status":"new"}})",
      i, buy ? "buy" : "sell", limit);
}

asio::awaitable<void> sleepFor(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> moveMarket(RunContext& run, MarketPrice& price) {
  std::mt19937_64 rng(1);
  std::normal_distribution<double> step(0, 5);
  while (!run.cancelled()) {
    if (!co_await sleepUntilUnlessCancelled(run, Clock::now() + std::chrono::milliseconds(500))) {
      co_return;
    }
    price.store(price.load() + step(rng));
  }
}

asio::awaitable<void> scenario(RunContext& run, EnvelopeQueue& orders, orderManager& manager,
                               MarketPrice& price, Counts& counts, std::size_t n, int seconds) {
  const long rssBefore = residentBytes();
  const auto intakeStart = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    co_await orders.push(run, envelope("platform", "order", "order.bench.a.BTC-USD", newOrder(i)));
  }
  while (counts.open < n) co_await sleepFor(std::chrono::microseconds(200));
  const double intakeSeconds = std::chrono::duration<double>(Clock::now() - intakeStart).count();
  fmt::print("intake   {} new limit orders in {:.3f} s: {:.0f} orders/s (each answered \"open\")\n",
             n, intakeSeconds, static_cast<double>(n) / intakeSeconds);

  asio::co_spawn(co_await asio::this_coro::executor, moveMarket(run, price), asio::detached);
  co_await sleepFor(std::chrono::seconds(1));
  const long rssResting = residentBytes();
  const double cpuStart = cpuSeconds();
  const auto restStart = Clock::now();
  co_await sleepFor(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - restStart).count();
  fmt::print(
      "resting  {} orders ({} in the book), market moving every 500 ms: {:.2f} % of one core "
      "over {:.0f} s, {:.0f} bytes per resting order\n",
      manager.active.size(), manager.restingCount(), (cpuSeconds() - cpuStart) / wall * 100, wall,
      static_cast<double>(rssResting - rssBefore) / static_cast<double>(n));

  const auto cancelStart = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    co_await orders.push(
        run, envelope("platform", "order", "order.bench.a.BTC-USD.cancel",
                      fmt::format(R"({{"order_id":"ord-{:08}","account_id":"a"}})", i)));
  }
  while (counts.cancelled < n) co_await sleepFor(std::chrono::microseconds(200));
  while (!manager.active.empty()) co_await sleepFor(std::chrono::microseconds(200));
  fmt::print("cancel   {} resting orders cancelled and answered in {:.3f} s\n", n,
             std::chrono::duration<double>(Clock::now() - cancelStart).count());
  if (counts.other != 0) fmt::print("unexpected: {} other updates\n", counts.other);
  run.cancel();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  asio::io_context io;
  RunContext run(io);
  Config cfg;
  cfg.Venue = "bench";
  MarketPrice price(105000);
  EnvelopeQueue send(io.get_executor(), kOutboundCapacity);
  EnvelopeQueue orders(io.get_executor(), kOrderQueueCapacity);
  orderManager manager(cfg, send, nullptr, price, io.get_executor());
  Counts counts;
  asio::co_spawn(io, drain(run, send, counts), asio::detached);
  asio::co_spawn(io, manager.run(run, orders), asio::detached);
  asio::co_spawn(io, scenario(run, orders, manager, price, counts, n, seconds), asio::detached);
  io.run();
}
