// One account's order side under many resting limit orders:
//   - intake: new limit orders decoded, checked, tracked and answered with "open", per second;
//   - resting: CPU of the whole process while the orders rest and the market moves every
//     500 ms, and the memory each resting order holds;
//   - cancel: the time to cancel every one of them, their "cancelled" updates included;
//   - anchors, measured after the rest in the same process, to judge the figures by on another
//     day: a page fault on fresh memory, and a plain hash map's insert and erase of as many ids
//     of the same shape.
//
//   resting_orders [ORDERS] [SECONDS]
//
// Everything runs in this process on one io thread, as in the service; the outbound queue is
// drained by a task that only counts what it takes. Commands and updates are handed over as the
// hub link does: without a wait while there is room. An account keeps at most kMaxOpenOrders
// open orders, so the orders go to as many accounts as they need, kMaxOpenOrders each, one
// account after the other, each with its own intake as the service runs them. The inbound envelopes
// are built in batches and the time spent building them is not counted.
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <malloc.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "orders/order_manager.h"
#include "process_usage.h"

namespace asio = boost::asio;
using namespace sandbox;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Every allocation of the process, counted so that each stretch of work can say how many it
// made per order.
std::atomic<std::size_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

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
};

// One account's order side, its queue of commands and its base topic.
struct Account {
  Account(asio::io_context& io, const Config& cfg, EnvelopeQueue& send, MarketPrice& price,
          const Positions& positions, RandomSource& random, std::size_t index)
      : orders(io.get_executor(), kOrderQueueCapacity),
        manager(cfg, send, nullptr, price, positions, steadyClock(), random, io.get_executor()),
        topic(fmt::format("order.bench.a{}.BTC-USD", index)),
        id(fmt::format("a{}", index)) {}

  OrderQueue orders;
  orderManager manager;
  std::string topic;
  std::string id;
};
using Accounts = std::vector<std::unique_ptr<Account>>;

std::string orderID(std::size_t i) {
  return fmt::format("ord-{:08}", i);
}

void count(const Envelope& env, Counts& counts) {
  if (env.Topic.ends_with(".open")) {
    ++counts.open;
  } else if (env.Topic.ends_with(".cancelled")) {
    ++counts.cancelled;
  } else {
    // A refusal would leave the waits below waiting forever.
    fmt::print("unexpected update on {}\n", env.Topic);
    std::exit(1);
  }
}

// Takes what is queued without a wait and waits only when nothing is, as the hub writer does.
asio::awaitable<void> drain(RunContext& run, EnvelopeQueue& send, Counts& counts) {
  for (;;) {
    Envelope env;
    while (send.tryPop(env)) count(env, counts);
    auto next = co_await send.pop(run);
    if (!next) co_return;
    count(*next, counts);
  }
}

// Buys well below the market and sells well above it, so none triggers.
OrderPayload newOrder(std::size_t i, const std::string& account) {
  const bool buy = i % 2 == 0;
  const double limit =
      buy ? 50000 + static_cast<double>(i % 10000) : 160000 - static_cast<double>(i % 10000);
  return OrderPayload{.OrderID = orderID(i),
                      .AccountID = account,
                      .Symbol = "BTC-USD",
                      .Side = buy ? "buy" : "sell",
                      .Qty = 0.5,
                      .Price = limit,
                      .Status = "new"};
}

// Wall and CPU seconds of a stretch of work, and the allocations it made.
struct Span {
  double wall = 0;
  double cpu = 0;
  double allocs = 0;

  static Span now() {
    return {std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count(),
            cpuSeconds(), static_cast<double>(allocations.load(std::memory_order_relaxed))};
  }
  Span operator-(const Span& o) const { return {wall - o.wall, cpu - o.cpu, allocs - o.allocs}; }
  Span& operator+=(const Span& o) {
    wall += o.wall;
    cpu += o.cpu;
    allocs += o.allocs;
    return *this;
  }
};

// Pushes n commands onto the accounts' queues, command i to account i / kMaxOpenOrders. They are
// built in batches, decoded as the hub link hands them over; the time spent building them is
// returned, so that it can be taken out of the intake's time.
template <typename Make>
asio::awaitable<Span> feed(RunContext& run, const Accounts& accounts, std::size_t n, Make make) {
  constexpr std::size_t kBatch = 1024;
  std::vector<OrderCommand> batch;
  batch.reserve(kBatch);
  Span building;
  for (std::size_t first = 0; first < n; first += kBatch) {
    const Span start = Span::now();
    batch.clear();
    for (std::size_t i = first; i < std::min(n, first + kBatch); ++i) {
      batch.push_back(make(i, *accounts[i / kMaxOpenOrders]));
    }
    building += Span::now() - start;
    // Handed over without a wait while there is room, as the hub reader does (which refuses
    // a command that finds none, where this waits).
    for (std::size_t i = first; i < std::min(n, first + kBatch); ++i) {
      OrderQueue& orders = accounts[i / kMaxOpenOrders]->orders;
      if (!orders.tryPush(std::move(batch[i - first]))) {
        co_await orders.push(run, std::move(batch[i - first]));
      }
    }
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
  fmt::print("{:<7}  {} in {:.3f} s: {:.0f}/s, {:.2f} us of CPU and {:.1f} allocations each\n",
             what, n, span.wall, static_cast<double>(n) / span.wall,
             span.cpu * 1e6 / static_cast<double>(n), span.allocs / static_cast<double>(n));
}

// Places n limit orders and waits for every "open" update (counted from `opened` on).
asio::awaitable<Span> placeAll(RunContext& run, const Accounts& accounts, const Counts& counts,
                               std::size_t n) {
  const std::size_t target = counts.open + n;
  const Span start = Span::now();
  const Span building = co_await feed(run, accounts, n, [](std::size_t i, const Account& a) {
    return OrderCommand{a.topic, newOrder(i, a.id)};
  });
  while (counts.open < target) co_await sleepFor(std::chrono::microseconds(200));
  co_return Span::now() - start - building;
}

// Cancels the n resting orders and waits for every "cancelled" update and for the orders to
// be untracked.
asio::awaitable<Span> cancelAll(RunContext& run, const Accounts& accounts, const Counts& counts,
                                std::size_t n) {
  const std::size_t target = counts.cancelled + n;
  const Span start = Span::now();
  const Span building = co_await feed(run, accounts, n, [](std::size_t i, const Account& a) {
    return OrderCommand{a.topic + ".cancel",
                        OrderPayload{.OrderID = orderID(i), .AccountID = a.id}};
  });
  while (counts.cancelled < target) co_await sleepFor(std::chrono::microseconds(200));
  for (const auto& a : accounts) {
    while (!a->manager.active.empty()) co_await sleepFor(std::chrono::microseconds(200));
  }
  co_return Span::now() - start - building;
}

std::size_t tracked(const Accounts& accounts, bool resting) {
  std::size_t sum = 0;
  for (const auto& a : accounts) {
    sum += resting ? a->manager.restingCount() : a->manager.active.size();
  }
  return sum;
}

// The time of a page fault on fresh memory, in microseconds: what the heap's growth costs per
// page. Huge pages are refused, as the heap gets none unless asked.
double pageFaultMicros() {
  constexpr std::size_t kBytes = 64 << 20;
  void* block = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return 0;
  madvise(block, kBytes, MADV_NOHUGEPAGE);
  const long page = sysconf(_SC_PAGESIZE);
  const auto start = SteadyClock::now();
  for (std::size_t at = 0; at < kBytes; at += static_cast<std::size_t>(page)) {
    static_cast<volatile char*>(block)[at] = 1;
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  munmap(block, kBytes);
  return seconds * 1e6 / static_cast<double>(kBytes / static_cast<std::size_t>(page));
}

// The time of a plain hash map's insert and erase of n ids of the orders' shape, with a value of
// 400 bytes, in microseconds per id: a malloc, a free and a hash lookup or two.
double mapMicros(std::size_t n) {
  std::vector<std::string> ids;
  ids.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ids.push_back(orderID(i));
  std::unordered_map<std::string, std::array<char, 400>> map;
  const auto start = SteadyClock::now();
  for (const std::string& id : ids) map.try_emplace(id).first->second[0] = 1;
  for (const std::string& id : ids) map.erase(id);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  return seconds * 1e6 / static_cast<double>(n);
}

asio::awaitable<void> scenario(RunContext& run, const Accounts& accounts, MarketPrice& price,
                               Counts& counts, std::size_t n, int seconds) {
  const long rssBefore = residentBytes();
  const std::size_t heapBefore = mallinfo2().uordblks;
  fmt::print(
      "First round, in a fresh process (the heap grows as the orders arrive), {} "
      "account(s):\n",
      accounts.size());
  printSpan("intake", n, co_await placeAll(run, accounts, counts, n));

  asio::co_spawn(co_await asio::this_coro::executor, moveMarket(run, price), asio::detached);
  co_await sleepFor(std::chrono::seconds(1));
  const long rssResting = residentBytes();
  const std::size_t heapResting = mallinfo2().uordblks;
  const double cpuStart = cpuSeconds();
  const auto restStart = SteadyClock::now();
  co_await sleepFor(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(SteadyClock::now() - restStart).count();
  fmt::print(
      "resting  {} orders ({} in the book), market moving every 500 ms: {:.2f} % of one core "
      "over {:.0f} s, {:.0f} bytes per resting order ({:.0f} of them in use on the heap)\n",
      tracked(accounts, false), tracked(accounts, true), (cpuSeconds() - cpuStart) / wall * 100,
      wall, static_cast<double>(rssResting - rssBefore) / static_cast<double>(n),
      static_cast<double>(heapResting - heapBefore) / static_cast<double>(n));
  printSpan("cancel", n, co_await cancelAll(run, accounts, counts, n));

  fmt::print("Second round, as in a service that has run a while (the heap already grown):\n");
  printSpan("intake", n, co_await placeAll(run, accounts, counts, n));
  printSpan("cancel", n, co_await cancelAll(run, accounts, counts, n));

  fmt::print(
      "Anchors: a page fault on fresh memory {:.2f} us; a std::unordered_map<std::string, "
      "400 bytes> insert and erase of {} such ids {:.3f} us each\n",
      pageFaultMicros(), n, mapMicros(n));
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
  const Positions positions;
  RandomSource random;
  Accounts accounts;
  for (std::size_t a = 0; a < std::max<std::size_t>(1, (n + kMaxOpenOrders - 1) / kMaxOpenOrders);
       ++a) {
    accounts.push_back(std::make_unique<Account>(io, cfg, send, price, positions, random, a));
  }
  Counts counts;
  asio::co_spawn(io, drain(run, send, counts), asio::detached);
  for (const auto& a : accounts) asio::co_spawn(io, a->manager.run(run, a->orders), asio::detached);
  asio::co_spawn(io, scenario(run, accounts, price, counts, n, seconds), asio::detached);
  io.run();
}
