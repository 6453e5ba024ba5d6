// One account's order side under many resting limit orders:
//   - intake: new limit orders decoded, checked, tracked and answered with "open", per second;
//   - resting: CPU of the whole process while the orders rest and the market moves every
//     500 ms, and the memory each resting order holds;
//   - cancel: the time to cancel every one of them, their "cancelled" updates included.
//
//   resting_orders [ORDERS] [SECONDS]
//
// Everything runs in this process on one io thread, as in the service; the outbound queue is
// drained by a task that only counts what it takes. The inbound envelopes are built in batches
// and the time spent building them is not counted.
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
#include <vector>

#include "orders/order_manager.h"
#include "process_usage.h"

namespace asio = boost::asio;
using namespace sandbox;
using SteadyClock = std::chrono::steady_clock;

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
OrderPayload newOrder(std::size_t i) {
  const bool buy = i % 2 == 0;
  const double limit =
      buy ? 50000 + static_cast<double>(i % 10000) : 160000 - static_cast<double>(i % 10000);
  return OrderPayload{.OrderID = fmt::format("ord-{:08}", i),
                      .AccountID = "a",
                      .Symbol = "BTC-USD",
                      .Side = buy ? "buy" : "sell",
                      .Qty = 0.5,
                      .Price = limit,
                      .Status = "new"};
}

// Wall and CPU seconds of a stretch of work.
struct Span {
  double wall = 0;
  double cpu = 0;

  static Span now() {
    return {std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count(),
            cpuSeconds()};
  }
  Span operator-(const Span& o) const { return {wall - o.wall, cpu - o.cpu}; }
  Span& operator+=(const Span& o) {
    wall += o.wall;
    cpu += o.cpu;
    return *this;
  }
};

// Pushes n commands onto the intake's queue. They are built in batches, decoded as the hub link
// hands them over; the time spent building them is returned, so that it
// can be taken out of the intake's time.
template <typename Make>
asio::awaitable<Span> feed(RunContext& run, OrderQueue& orders, std::size_t n, Make make) {
  constexpr std::size_t kBatch = 1024;
  std::vector<OrderCommand> batch;
  batch.reserve(kBatch);
  Span building;
  for (std::size_t first = 0; first < n; first += kBatch) {
    const Span start = Span::now();
    batch.clear();
    for (std::size_t i = first; i < std::min(n, first + kBatch); ++i) batch.push_back(make(i));
    building += Span::now() - start;
    for (OrderCommand& command : batch) co_await orders.push(run, std::move(command));
  }
  co_return building;
}

asio::awaitable<void> sleepFor(SteadyClock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> moveMarket(RunContext& run, MarketPrice& price) {
  std::mt19937_64 rng(1);
  std::normal_distribution<double> step(0, 5);
  while (!run.cancelled()) {
    if (!co_await sleepUnlessCancelled(run, steadyClock(), std::chrono::milliseconds(500))) {
      co_return;
    }
    price.store(price.load() + step(rng));
  }
}

void printSpan(std::string_view what, std::size_t n, const Span& span) {
  fmt::print("{:<7}  {} in {:.3f} s: {:.0f}/s, {:.2f} us of CPU each\n", what, n, span.wall,
             static_cast<double>(n) / span.wall, span.cpu * 1e6 / static_cast<double>(n));
}

// Places n limit orders and waits for every "open" update (counted from `opened` on).
asio::awaitable<Span> placeAll(RunContext& run, OrderQueue& orders, const Counts& counts,
                               std::size_t n) {
  const std::size_t target = counts.open + n;
  const Span start = Span::now();
  const Span building = co_await feed(run, orders, n, [](std::size_t i) {
    return OrderCommand{"order.bench.a.BTC-USD", newOrder(i)};
  });
  while (counts.open < target) co_await sleepFor(std::chrono::microseconds(200));
  co_return Span::now() - start - building;
}

// Cancels the n resting orders and waits for every "cancelled" update and for the orders to
// be untracked.
asio::awaitable<Span> cancelAll(RunContext& run, OrderQueue& orders, const Counts& counts,
                                const orderManager& manager, std::size_t n) {
  const std::size_t target = counts.cancelled + n;
  const Span start = Span::now();
  const Span building = co_await feed(run, orders, n, [](std::size_t i) {
    return OrderCommand{"order.bench.a.BTC-USD.cancel",
                        OrderPayload{.OrderID = fmt::format("ord-{:08}", i), .AccountID = "a"}};
  });
  while (counts.cancelled < target) co_await sleepFor(std::chrono::microseconds(200));
  while (!manager.active.empty()) co_await sleepFor(std::chrono::microseconds(200));
  co_return Span::now() - start - building;
}

asio::awaitable<void> scenario(RunContext& run, OrderQueue& orders, orderManager& manager,
                               MarketPrice& price, Counts& counts, std::size_t n, int seconds) {
  const long rssBefore = residentBytes();
  fmt::print("First round, in a fresh process (the heap grows as the orders arrive):\n");
  printSpan("intake", n, co_await placeAll(run, orders, counts, n));

  asio::co_spawn(co_await asio::this_coro::executor, moveMarket(run, price), asio::detached);
  co_await sleepFor(std::chrono::seconds(1));
  const long rssResting = residentBytes();
  const double cpuStart = cpuSeconds();
  const auto restStart = SteadyClock::now();
  co_await sleepFor(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(SteadyClock::now() - restStart).count();
  fmt::print(
      "resting  {} orders ({} in the book), market moving every 500 ms: {:.2f} % of one core "
      "over {:.0f} s, {:.0f} bytes per resting order\n",
      manager.active.size(), manager.restingCount(), (cpuSeconds() - cpuStart) / wall * 100, wall,
      static_cast<double>(rssResting - rssBefore) / static_cast<double>(n));
  printSpan("cancel", n, co_await cancelAll(run, orders, counts, manager, n));

  fmt::print("Second round, as in a service that has run a while (the heap already grown):\n");
  printSpan("intake", n, co_await placeAll(run, orders, counts, n));
  printSpan("cancel", n, co_await cancelAll(run, orders, counts, manager, n));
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
  OrderQueue orders(io.get_executor(), kOrderQueueCapacity);
  const Positions positions;
  RandomSource random;
  orderManager manager(cfg, send, nullptr, price, positions, steadyClock(), random,
                       io.get_executor());
  Counts counts;
  asio::co_spawn(io, drain(run, send, counts), asio::detached);
  asio::co_spawn(io, manager.run(run, orders), asio::detached);
  asio::co_spawn(io, scenario(run, orders, manager, price, counts, n, seconds), asio::detached);
  io.run();
}
