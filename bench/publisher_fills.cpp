// How many fills one account books in its ledger and its publisher publishes per second (an
// account envelope and two position envelopes each) while the outbound queue is drained.
//
//   publisher_fills [FILLS]
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>

#include "accounts/position_publisher.h"

namespace asio = boost::asio;
using namespace sandbox;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Written by drain and read by feed without a lock, which holds because both coroutines run on the
// one thread that calls io.run().
struct Counts {
  std::size_t account = 0;
  std::size_t position = 0;
};

asio::awaitable<void> drain(RunContext& run, EnvelopeQueue& send, Counts& counts) {
  for (;;) {
    auto env = co_await send.pop(run);
    if (!env) co_return;
    ++(env->Type == "position" ? counts.position : counts.account);
  }
}

// Alternating buys and sells, so the position opens, grows, shrinks and reverses.
asio::awaitable<void> feed(RunContext& run, AccountLedger& ledger, FillQueue& fills,
                           const Counts& counts, std::size_t n) {
  // Account envelopes counted before the first fill are left out of the printed figure.
  const std::size_t accountsBefore = counts.account;
  const auto start = SteadyClock::now();
  for (std::size_t i = 0; i < n; ++i) {
    // One sell to two buys, of 0.5 to 1.1 each, at prices from 100000 to 100049. For i = 0 it
    // sells 0.5 and for i = 1 it buys 0.6, which takes the net from -0.5 to 0.1.
    fillNotification fill{i % 3 == 0 ? "sell" : "buy", 0.5 + static_cast<double>(i % 7) * 0.1,
                          100000 + static_cast<double>(i % 50)};
    // Booked before the push, which moves the fill away and lets the publisher see it.
    ledger.enter(fill);
    co_await fills.push(run, std::move(fill));
  }
  // The clock runs until both position envelopes of each fill are drained, 1000000 for the default
  // 500000 fills, so the rate covers publishing and not just pushing. Sleeping between checks
  // frees the thread for the other coroutines.
  while (counts.position < 2 * n)
    co_await sleepUnlessCancelled(run, steadyClock(), std::chrono::microseconds(100));
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  fmt::print("{} fills in {:.3f} s: {:.0f} fills/s ({} account and {} position envelopes)\n", n,
             seconds, static_cast<double>(n) / seconds, counts.account - accountsBefore,
             counts.position);
  // Ends the other coroutines' waits, so that io.run() can return.
  run.cancel();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500000;
  asio::io_context io;
  RunContext run(io);
  Config cfg;
  cfg.Venue = "bench";
  const AccountConfig account{"a"};
  FillQueue fills(io.get_executor(), kFillQueueCapacity);
  const auto routes = newRouteSet();
  routes->set(RouteConfig{.RouteID = "r1", .Symbol = cfg.Symbol, .TakerFeePercent = 0.05});
  routes->set(RouteConfig{.RouteID = "r2", .Symbol = cfg.Symbol, .TakerFeePercent = 0.1});
  // Inside the price range of the fills, so they land on both sides of it.
  const MarketPrice price(100020);
  EnvelopeQueue send(io.get_executor(), kOutboundCapacity);
  Positions positions;
  MarginAccount margin;
  RandomSource random(1);
  FundingSchedule funding(cfg, random, nullptr);
  const auto handle = newAccountHandle(io.get_executor(), "a");
  AccountLedger ledger(cfg, "a", *routes, positions, margin, nullptr);
  Counts counts;
  asio::co_spawn(io, drain(run, send, counts), asio::detached);
  asio::co_spawn(io,
                 runPositionPublisher(run, cfg, account, fills, *routes, price, send, ledger,
                                      funding, handle.get(), steadyClock()),
                 asio::detached);
  asio::co_spawn(io, feed(run, ledger, fills, counts, n), asio::detached);
  io.run();
}
