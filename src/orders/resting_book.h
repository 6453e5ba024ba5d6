#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "async/clock.h"
#include "async/run_context.h"
#include "base/last_market_price.h"
#include "orders/tracked_order.h"

namespace sandbox {

// The resting limit orders of one account. Each order is tested against the market price every
// 100 ms from its first poll on, as if it had a timer of its own; the book keeps the orders of
// each poll instant sorted by limit, so a poll costs only the orders that trigger, and the
// number of wake-ups follows the distinct poll instants (kept to whole milliseconds), not the
// number of orders.
class RestingBook {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{100};

  // Called for an order whose limit the market reached at a poll; it no longer rests.
  using Triggered = std::function<void(std::shared_ptr<sandboxOrder>, std::unique_ptr<RestingState>,
                                       double market)>;
  // Called for every order still resting when the run ends.
  using Stopped =
      std::function<void(const std::shared_ptr<sandboxOrder>&, std::unique_ptr<RestingState>)>;

  RestingBook(Clock& clock, const boost::asio::any_io_executor& executor,
              const MarketPrice& mktPrice);
  RestingBook(const RestingBook&) = delete;
  RestingBook& operator=(const RestingBook&) = delete;

  // Rests an order whose first poll is one period from now. A side other than "buy" or "sell"
  // never triggers: the order rests until it is taken out.
  void add(const std::shared_ptr<sandboxOrder>& order, std::unique_ptr<RestingState> state);
  // Takes a resting order out (cancelled, or the service stopping).
  std::unique_ptr<RestingState> remove(sandboxOrder& order);
  // Moves a resting order to the place of its new limit.
  void reprice(sandboxOrder& order);

  std::size_t size() const { return size_; }

  // A buy limit at or above the market, or a sell limit at or below it: what triggers an order
  // at a poll. Any other side never crosses.
  static bool crosses(std::string_view side, double limit, double market);

  // Runs the polls until the run is cancelled; then every order is taken out and handed to
  // stopped, so nothing stays tracked.
  boost::asio::awaitable<void> run(RunContext& run, Triggered triggered, Stopped stopped);

 private:
  struct Instant {
    RestingSide buys;
    RestingSide sells;
  };
  using Instants = std::map<Clock::time_point, Instant>;

  void poll(Instants::iterator due, const Triggered& triggered);
  void takeOut(sandboxOrder& order);
  void moveOn(Instants::iterator due);
  // Moves every order of one instant into another.
  static void join(Instant& from, Instant& into);
  void rearm();
  boost::asio::awaitable<void> stopOnCancel(RunContext& run);

  const MarketPrice& mktPrice_;
  Instants instants_;
  RestingSide neverTriggers_;
  std::size_t size_ = 0;
  ClockTimer timer_;  // due at the earliest instant
};

}  // namespace sandbox
