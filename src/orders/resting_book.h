#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/intrusive/set.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "async/clock.h"
#include "async/run_context.h"
#include "base/last_market_price.h"
#include "orders/tracked_order.h"

namespace sandbox {

struct RestingLimit {
  using type = double;
  double operator()(const sandboxOrder& order) const { return order.bookLimit; }
};

// The orders of one side of one poll instant, by limit, in the nodes the orders keep; among
// equal limits, in the order they came (as a std::multimap keeps them).
class RestingSide
    : public boost::intrusive::multiset<
          sandboxOrder,
          boost::intrusive::member_hook<sandboxOrder, RestingHook, &sandboxOrder::bookHook>,
          boost::intrusive::key_of_value<RestingLimit>> {};

// The resting limit orders of one account. Each order is tested against the market price every
// 100 ms from its first poll on, as if it had a timer of its own; the book keeps the orders of
// each poll instant sorted by limit, so a poll costs only the orders that trigger, and the
// number of wake-ups follows the distinct poll instants (kept to whole milliseconds), not the
// number of orders.
class RestingBook {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{100};

  // Called for an order whose limit the market reached at a poll; it no longer rests.
  using Triggered = std::function<void(std::shared_ptr<sandboxOrder>, double market)>;
  // Called for every order still resting when the run ends.
  using Stopped = std::function<void(std::shared_ptr<sandboxOrder>)>;

  RestingBook(Clock& clock, const boost::asio::any_io_executor& executor,
              const MarketPrice& mktPrice);
  RestingBook(const RestingBook&) = delete;
  RestingBook& operator=(const RestingBook&) = delete;
  // Lets go of the orders still resting.
  ~RestingBook();

  // Rests an order, at its price, whose first poll is one period from now; the book holds it
  // until it leaves. Its side is its resting state's: one other than "buy" or "sell" never
  // triggers, and the order rests until it is taken out.
  void add(std::shared_ptr<sandboxOrder> order);
  // Takes a resting order out (cancelled), handing back the book's reference to it.
  std::shared_ptr<sandboxOrder> remove(sandboxOrder& order);
  // Moves a resting order to the place of its new price.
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
  // Takes every order out, each handed to `leave`.
  template <typename Leave>
  void takeAllOut(const Leave& leave);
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
