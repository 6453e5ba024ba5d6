#include "orders/resting_book.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/run_until.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
struct Placed {
  const char* id;
  const char* side;
  double limit;
};

struct Trigger {
  std::string id;
  double market = 0;
  Clock::time_point at;
};

// A resting book on a private io_context and a manual clock, both driven from the test thread,
// recording what it hands back.
class BookRun {
 public:
  explicit BookRun(double market) : mktPrice(market) {
    boost::asio::co_spawn(
        io_,
        book.run(
            run_,
            [this](std::shared_ptr<sandboxOrder> order, double at) {
              EXPECT_FALSE(order->rests());
              triggered.push_back({std::string(order->resting->p.orderID()), at, clock.now()});
            },
            [this](std::shared_ptr<sandboxOrder> order) {
              EXPECT_FALSE(order->rests());
              stopped.push_back(std::string(order->resting->p.orderID()));
            }),
        [this](const std::exception_ptr& error) {
          done = true;
          if (error) std::rethrow_exception(error);
        });
    io_.poll();
  }
  ~BookRun() {
    run_.cancel();
    io_.run_for(5s);
  }
  BookRun(const BookRun&) = delete;
  BookRun& operator=(const BookRun&) = delete;

  std::shared_ptr<sandboxOrder> add(const std::string& id, const std::string& side, double limit) {
    auto order = std::make_shared<sandboxOrder>(id, limit, 1);
    order->resting.emplace(RestingState{std::make_shared<const std::string>("order.acct." + id),
                                        PackedPayload(OrderPayload{.OrderID = id, .Side = side})});
    book.add(order);
    return order;
  }
  // Adds the orders at the same instant, so that they share their polls.
  std::map<std::string, std::shared_ptr<sandboxOrder>> addTogether(std::span<const Placed> orders) {
    std::map<std::string, std::shared_ptr<sandboxOrder>> added;
    for (const Placed& o : orders) added[o.id] = add(o.id, o.side, o.limit);
    return added;
  }
  void reprice(sandboxOrder& order, double limit) {
    order.price.store(limit);
    book.reprice(order);
  }

  // Moves the clock on and runs what falls due, in order.
  void advance(std::chrono::milliseconds by) { clock.runFor(io_, by); }
  bool runUntil(const std::function<bool()>& condition) { return test::runUntil(io_, condition); }
  void stop() { run_.cancel(); }

  std::vector<std::string> triggeredIds() const {
    std::vector<std::string> ids;
    for (const Trigger& t : triggered) ids.push_back(t.id);
    return ids;
  }

  test::ManualClock clock;  // made before the io_context, so it outlives what that still holds

 private:
  boost::asio::io_context io_;
  RunContext run_{io_};

 public:
  MarketPrice mktPrice;
  RestingBook book{clock, io_.get_executor(), mktPrice};
  std::vector<Trigger> triggered;
  std::vector<std::string> stopped;
  bool done = false;
};

std::vector<std::string> subsequence(const std::vector<std::string>& ids, char first) {
  std::vector<std::string> out;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(out),
               [&](const std::string& id) { return id[0] == first; });
  return out;
}

TEST(RestingBook, EachPollTriggersTheReachedLimitsBestFirst) {
  BookRun r(100);
  const auto firstAdded = r.clock.now();
  // Ids are side, instant, limit. Buys reach at or above the market, sells at or below it.
  const Placed firstInstant[] = {{"b1-99", "buy", 99},    {"b1-101", "buy", 101},
                                 {"b1-100", "buy", 100},  {"b1-103", "buy", 103},
                                 {"s1-100", "sell", 100}, {"s1-102", "sell", 102},
                                 {"s1-98", "sell", 98}};
  const Placed secondInstant[] = {
      {"b2-105", "buy", 105}, {"s2-100.5", "sell", 100.5}, {"s2-95", "sell", 95}};
  r.addTogether(firstInstant);
  r.advance(30ms);
  r.addTogether(secondInstant);
  EXPECT_EQ(r.book.size(), 10u);

  r.advance(69ms);  // a millisecond before the first poll
  EXPECT_TRUE(r.triggered.empty());
  r.advance(1ms);
  EXPECT_EQ(r.triggered.size(), 5u);
  r.advance(30ms);  // the second instant's first poll
  EXPECT_EQ(r.triggered.size(), 7u);
  r.advance(100ms);  // one more poll of each instant at the same market
  r.advance(100ms);
  // Orders of one instant share their polls: each poll takes the best limits first, whatever
  // the order they came in.
  const auto ids = r.triggeredIds();
  EXPECT_EQ(subsequence(ids, 'b'),
            (std::vector<std::string>{"b1-103", "b1-101", "b1-100", "b2-105"}));
  EXPECT_EQ(subsequence(ids, 's'), (std::vector<std::string>{"s1-98", "s1-100", "s2-95"}));
  // The earlier instant polls first.
  const auto firstOfSecond =
      std::find_if(ids.begin(), ids.end(), [](const std::string& id) { return id[1] == '2'; });
  EXPECT_TRUE(
      std::all_of(firstOfSecond, ids.end(), [](const std::string& id) { return id[1] == '2'; }));
  for (const Trigger& t : r.triggered) {
    EXPECT_EQ(t.market, 100) << t.id;
    EXPECT_EQ(t.at - firstAdded, t.id[1] == '1' ? 100ms : 130ms) << t.id;
  }
  EXPECT_EQ(r.book.size(), 3u);

  // Later polls test the rest against the market of their time.
  r.mktPrice.store(98.5);
  r.advance(100ms);
  ASSERT_EQ(r.triggered.size(), 8u);
  EXPECT_EQ(r.triggered.back().id, "b1-99");
  EXPECT_EQ(r.triggered.back().market, 98.5);
  EXPECT_EQ(r.book.size(), 2u);
}

TEST(RestingBook, RepricedOrdersMoveAndRemovedOrdersNeverTrigger) {
  BookRun r(100);
  const Placed placed[] = {{"buy-90", "buy", 90},       {"buy-101", "buy", 101},
                           {"buy-100.5", "buy", 100.5}, {"sell-120", "sell", 120},
                           {"sell-99", "sell", 99},     {"buy-102", "buy", 102}};
  const auto orders = r.addTogether(placed);
  const auto lowBuy = orders.at("buy-90");
  const auto raisedBuy = orders.at("buy-100.5");
  const auto loweredSell = orders.at("sell-120");
  const auto removedSell = orders.at("sell-99");
  const auto removedBuy = orders.at("buy-102");

  r.reprice(*raisedBuy, 103);  // now ahead of buy-101
  r.reprice(*loweredSell, 99.5);
  r.reprice(*lowBuy, 80);
  for (const auto& order : {removedSell, removedBuy}) {
    const auto held = r.book.remove(*order);
    EXPECT_EQ(held, order);  // the book's own reference
    EXPECT_FALSE(order->rests());
  }
  EXPECT_EQ(r.book.size(), 4u);

  r.advance(100ms);
  r.advance(100ms);
  EXPECT_EQ(r.triggeredIds(), (std::vector<std::string>{"buy-100.5", "buy-101", "sell-120"}));
  EXPECT_EQ(r.book.size(), 1u);
  EXPECT_TRUE(lowBuy->rests());
}

TEST(RestingBook, InstantsThatMeetKeepTheOrderOfEqualLimits) {
  BookRun r(105);
  // Neither triggers at 105. The first instant polls while the second is added at the time of
  // its next poll; the first, the smaller, then joins the second.
  const Placed first[] = {{"a1", "buy", 100}, {"a2", "buy", 100}, {"sa", "sell", 110}};
  const Placed second[] = {
      {"b1", "buy", 100}, {"b2", "buy", 100}, {"b3", "buy", 100}, {"sb", "sell", 110}};
  r.addTogether(first);
  r.clock.advance(100ms);  // the first instant's poll is due, and not run yet
  r.addTogether(second);
  r.advance(0ms);
  EXPECT_TRUE(r.triggered.empty());
  EXPECT_EQ(r.book.size(), 7u);

  r.mktPrice.store(100);
  r.advance(100ms);
  r.mktPrice.store(110);
  r.advance(100ms);
  // Among equal limits, the buys that came last trigger first and the sells that came first: the
  // joining instant's orders come after the others.
  EXPECT_EQ(r.triggeredIds(), (std::vector<std::string>{"a2", "a1", "b3", "b2", "b1", "sb", "sa"}));
  for (const Trigger& t : r.triggered) EXPECT_EQ(t.market, t.id[0] == 's' ? 110 : 100) << t.id;
  EXPECT_EQ(r.book.size(), 0u);
}

TEST(RestingBook, StoppingHandsBackEveryOrder) {
  BookRun r(100);
  const std::vector orders = {r.add("buy-90", "buy", 90), r.add("sell-110", "sell", 110),
                              r.add("hold-100", "hold", 100)};
  for (int i = 0; i < 3; ++i) r.advance(100ms);  // polls that reach none of them
  EXPECT_TRUE(r.triggered.empty());
  EXPECT_EQ(r.book.size(), 3u);

  r.stop();
  ASSERT_TRUE(r.runUntil([&] { return r.done; }));
  std::sort(r.stopped.begin(), r.stopped.end());
  EXPECT_EQ(r.stopped, (std::vector<std::string>{"buy-90", "hold-100", "sell-110"}));
  EXPECT_EQ(r.book.size(), 0u);
  for (const auto& order : orders) {
    EXPECT_FALSE(order->rests());
    EXPECT_EQ(order.use_count(), 1);  // the book let go of it
  }
  EXPECT_TRUE(r.triggered.empty());
}

}  // namespace
}  // namespace sandbox
