#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "position_publisher.h"
#include "support/io_thread.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 5000ms;

// One account's publisher on a private io thread, with an outbound queue that the test reads.
class Desk {
 public:
  explicit Desk(std::size_t outboundCapacity = kOutboundCapacity)
      : send_(io_.io().get_executor(), outboundCapacity) {
    cfg_.Venue = "simv";
    cfg_.Name = "svc";
    cfg_.StartingBalance = 1000;
    io_.call(
        [this] {
          boost::asio::co_spawn(io_.io(),
                                runPositionPublisher(run_, cfg_, account_, fills_, *routes_, price_,
                                                     send_, positions_, handle_.get()),
                                boost::asio::detached);
          return 0;
        },
        kWait, "start");
  }
  ~Desk() {
    run_.cancel();
    io_.stop();
  }

  void route(const std::string& id, const std::string& symbol, double fee) {
    routes_->set(RouteConfig{.RouteID = id, .Symbol = symbol, .TakerFeePercent = fee});
  }
  void fill(std::string side, double qty, double price) {
    io_.call([&] { return fills_.tryPush(fillNotification{side, qty, price}); }, kWait, "fill");
  }
  std::optional<Envelope> next(std::chrono::milliseconds timeout = kWait) {
    return io_.run(send_.pop(run_), timeout + 1000ms, "next");
  }
  // The next envelope of that type, skipping the others.
  Envelope nextOf(const std::string& type) {
    for (;;) {
      auto env = next();
      if (!env) throw std::runtime_error("no " + type + " envelope");
      if (env->Type == type) return *env;
    }
  }
  double position() {
    return io_.call([&] { return positions_.at("BTC-USD"); }, kWait, "positions");
  }
  Result<ViewPtr> deposit(double amount) {
    return io_.run(handle_->deposit(run_, Clock::now() + 3s, amount), 5000ms, "deposit");
  }
  std::size_t queued() {
    return io_.call([&] { return send_.size(); }, kWait, "size");
  }
  MarketPrice& price() { return price_; }

 private:
  test::IoThread io_;
  RunContext run_{io_.io()};
  Config cfg_;
  AccountConfig account_{"acc"};
  FillQueue fills_{io_.io().get_executor(), kFillQueueCapacity};
  std::shared_ptr<routeSet> routes_ = newRouteSet();
  MarketPrice price_{120};
  EnvelopeQueue send_;
  Positions positions_;
  std::shared_ptr<accountHandle> handle_ = newAccountHandle(io_.io().get_executor(), "acc");
};

TEST(PositionPublisher, PublishesTheAccountAtStartAndEverySecond) {
  Desk desk;
  const std::string flat =
      R"({"account_id":"acc","venue":"simv","equity":1000,"balance":1000,"available_balance":1000})";
  for (int i = 0; i < 2; ++i) {
    const auto env = desk.next(2000ms);
    ASSERT_TRUE(env.has_value()) << i;
    EXPECT_EQ(env->Type, "account");
    EXPECT_EQ(env->Topic, "account.simv.acc");
    EXPECT_EQ(env->Source, "svc");
    EXPECT_FALSE(env->Durable);
    EXPECT_EQ(env->Payload, flat);
  }
  EXPECT_EQ(desk.position(), 0);
}

TEST(PositionPublisher, AFillSendsTheAccountAndOnePositionEnvelopePerRouteWithItsFee) {
  Desk desk;
  desk.route("r1", "BTC-USD", 0.1);
  desk.route("r2", "BTC-USD", 0.2);
  desk.route("r3", "ETH-USD", 0.5);
  desk.nextOf("account");

  const auto positionsAfter = [&](const std::string& side, double qty, double price) {
    desk.fill(side, qty, price);
    Envelope account = desk.nextOf("account");
    // A resync may come first: the fill's own account envelope is the one right before the
    // position envelopes.
    std::map<std::string, std::string> byTopic;
    while (byTopic.size() < 2) {
      auto env = desk.next();
      if (!env) throw std::runtime_error("no position envelope");
      if (env->Type == "account") {
        account = *env;
      } else {
        EXPECT_EQ(env->Type, "position");
        byTopic[env->Topic] = env->Payload;
      }
    }
    return std::pair{account, byTopic};
  };

  const auto [opened, openPositions] = positionsAfter("buy", 2, 110);
  EXPECT_TRUE(
      opened.Payload ==
          R"({"account_id":"acc","venue":"simv","equity":1020,"balance":1000,)"
          R"("available_balance":1000,"unrealized_pnl":20,"positions":[{"symbol":"BTC-USD",)"
          R"("side":"long","size":2,"entry_price":110,"mark_price":120,"unrealized_pnl":20,)"
          R"("fee_percent":0.1}]})" ||
      opened.Payload.find(R"("fee_percent":0.2}]})") != std::string::npos)
      << opened.Payload;
  EXPECT_EQ(openPositions.at("position.simv.r1.BTC-USD"),
            R"({"symbol":"BTC-USD","side":"long","size":2,"entry_price":110,"mark_price":120,)"
            R"("unrealized_pnl":20,"fee_percent":0.1})");
  EXPECT_EQ(openPositions.at("position.simv.r2.BTC-USD"),
            R"({"symbol":"BTC-USD","side":"long","size":2,"entry_price":110,"mark_price":120,)"
            R"("unrealized_pnl":20,"fee_percent":0.2})");
  EXPECT_EQ(desk.position(), 2);

  // Closing at 130 realises 40; the flat account still sends its position envelopes.
  const auto [closed, flatPositions] = positionsAfter("sell", 2, 130);
  EXPECT_EQ(closed.Payload, R"({"account_id":"acc","venue":"simv","equity":1040,"balance":1040,)"
                            R"("available_balance":1040})");
  EXPECT_EQ(flatPositions.at("position.simv.r2.BTC-USD"),
            R"({"symbol":"BTC-USD","side":"flat","size":0,"mark_price":120,"fee_percent":0.2})");
  EXPECT_EQ(desk.position(), 0);
}

TEST(PositionPublisher, ATakenDepositIsAnsweredAtOnceAndAnUntakenOneIsNotApplied) {
  // Room for one envelope and nobody reading: the start envelope takes it.
  Desk desk(1);
  for (int i = 0; i < 100 && desk.queued() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(desk.queued(), 1u);

  // The publisher takes the deposit, answers, and only then waits to publish.
  const auto started = Clock::now();
  const auto first = desk.deposit(250);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ((*first)->Deposited, 250);
  EXPECT_EQ((*first)->Balance, 1250);
  EXPECT_EQ((*first)->Equity, 1250);
  EXPECT_EQ(desk.queued(), 1u);

  // Now it waits for room, so the next deposit is never taken, and fails.
  const auto second = desk.deposit(100);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "context deadline exceeded");

  // Once the queue moves: the start envelope, the deposit's, and then resyncs that show the one
  // deposit only.
  for (const std::string balance : {"1000", "1250", "1250"}) {
    const Envelope env = desk.nextOf("account");
    EXPECT_NE(env.Payload.find(R"("balance":)" + balance + ","), std::string::npos) << env.Payload;
  }
}

TEST(PositionPublisher, DurableWriteRule) {
  const auto now = Clock::now();
  const struct {
    bool open;
    std::optional<Clock::time_point> last;
    bool due;
  } cases[] = {
      {false, std::nullopt, true}, {false, now - 60s, false}, {false, now - 14min, false},
      {false, now - 15min, true},  {true, now - 60s, true},
  };
  for (const auto& c : cases) EXPECT_EQ(durableWriteDue(c.open, c.last, now), c.due);
}

}  // namespace
}  // namespace sandbox
