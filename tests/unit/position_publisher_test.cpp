/*
 * Drives one account's position publisher through fills, deposits, resets, fees, margin and
 * funding, and reads what it publishes. A fill is entered in the ledger and then queued; the
 * publisher wakes on it and sends an account envelope followed by a position envelope for each
 * route of the symbol, while a tick each second resends the account alone. Requests reach it
 * through the account handle. Three clocks are involved: a manual one for the publisher's ticks, a
 * market time for funding, and real time for request deadlines. Since everything runs on the test
 * thread, nothing moves until a test waits for something.
 */
#include <gtest/gtest.h>

#include <simdjson.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accounts/position_publisher.h"
#include "support/manual_clock.h"
#include "support/order_view.h"
#include "support/run_until.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;

// One account's publisher on a private io_context and a manual clock, both driven from the test
// thread, with an outbound queue that the test reads.
class PublisherDesk {
 public:
  // The order of the steps matters. The settings change the config before the funding schedule and
  // the ledger are built from it, and the publisher starts only once both exist. The last step
  // runs the io_context without moving the clock, which takes the publisher to its first wait:
  // when the constructor returns, the start envelope is already queued.
  explicit PublisherDesk(std::size_t outboundCapacity = kOutboundCapacity,
                         const std::function<void(Config&)>& settings = {})
      : send_(io_.get_executor(), outboundCapacity) {
    cfg_.Venue = "simv";
    cfg_.Name = "svc";
    cfg_.StartingBalance = 1000;
    if (settings) settings(cfg_);
    funding_ = std::make_unique<FundingSchedule>(cfg_, random_, &marketTime);
    ledger_ = std::make_unique<AccountLedger>(cfg_, "acc", *routes_, positions_, margin_, nullptr);
    boost::asio::co_spawn(io_,
                          runPositionPublisher(run_, cfg_, account_, fills_, *routes_, price_,
                                               send_, *ledger_, *funding_, handle_.get(), clock),
                          [](const std::exception_ptr& error) {
                            // Thrown from a completion handler, the error leaves the io_context's
                            // run call and so reaches the test that was driving it.
                            if (error) std::rethrow_exception(error);
                          });
    clock.runFor(io_, 0ms);
  }
  // The publisher works on members of this desk, so it has to end before they are destroyed.
  // Cancelling only asks it to stop; the io_context must then run until no work is left.
  ~PublisherDesk() {
    run_.cancel();
    clock.runUntil(io_, [this] { return io_.stopped(); });
  }
  PublisherDesk(const PublisherDesk&) = delete;
  PublisherDesk& operator=(const PublisherDesk&) = delete;

  // Fees are percentages: a fee of 0.05 takes 0.525 from a fill worth 1050. Calling this again
  // with the same id replaces the route, which is how a test changes a fee midway.
  void route(const std::string& id, const std::string& symbol, double fee, double makerFee = 0,
             const std::string& orderTopic = "") {
    routes_->set(RouteConfig{.RouteID = id,
                             .Symbol = symbol,
                             .MakerFeePercent = makerFee,
                             .TakerFeePercent = fee,
                             .Topics = {.Order = orderTopic}});
  }
  // A fill as the order side makes it: booked, then reported.
  void fill(std::string side, double qty, double price, bool maker = false) {
    // Entering the fill updates the position at once, so position() is right as soon as this
    // returns, even before the publisher has run. The queued copy is what wakes the publisher to
    // report it.
    const fillNotification f{std::move(side), qty, price, maker};
    ASSERT_TRUE(ledger_->enter(f));
    ASSERT_TRUE(fills_.tryPush(f));
  }
  // The next envelope published within the span of clock time.
  std::optional<Envelope> next(Clock::duration within = 5s) {
    // The pop itself is the condition waited for, so an envelope already queued is returned
    // without moving the clock. Taking it also makes room for a publisher that is waiting on a
    // full queue.
    Envelope env;
    if (!clock.runUntil(
            io_, [&] { return send_.tryPop(env); }, within))
      return std::nullopt;
    return env;
  }
  // The next envelope of that type, skipping the others (the ticks of a minute at most).
  Envelope nextOf(const std::string& type) {
    // A silence of five seconds ends the search early. The limit of 100 ends it when other
    // envelopes keep coming, since the ticks never stop.
    for (int skipped = 0; skipped < 100; ++skipped) {
      auto env = next();
      if (!env) break;
      if (env->Type == type) return *env;
    }
    throw std::runtime_error("no " + type + " envelope");
  }
  // at() throws for a missing symbol, so this also relies on BTC-USD having an entry while the
  // account is flat, before the first fill.
  double position() const { return positions_.at("BTC-USD"); }
  const MarginAccount& margin() const { return margin_; }
  // A deposit with a deadline of real time: the account handle's waits run on the machine's
  // clock, so this one runs the io_context in real time. With a fill, the fill is handed to the
  // publisher after the deposit starts and before the io_context runs again: the deposit is
  // handed over while the fill wakes the publisher.
  Result<ViewPtr> deposit(double amount, std::chrono::milliseconds deadline,
                          std::optional<fillNotification> fill = std::nullopt) {
    return request(accountRequest::Deposit, amount, deadline, std::move(fill));
  }
  Result<ViewPtr> reset(std::chrono::milliseconds deadline = 2000ms) {
    return request(accountRequest::Reset, 0, deadline);
  }
  Result<ViewPtr> request(accountRequest::Kind kind, double amount,
                          std::chrono::milliseconds deadline,
                          std::optional<fillNotification> fill = std::nullopt) {
    // The completion handler writes to this local, so the function must not return normally before
    // the handler has run. A request that is refused or times out arrives as an error inside the
    // Result; only an exception is thrown on to the test.
    std::optional<Result<ViewPtr>> result;
    boost::asio::co_spawn(
        io_, handle_->request(run_, std::chrono::steady_clock::now() + deadline, kind, amount),
        [&](const std::exception_ptr& error, Result<ViewPtr> r) {
          if (error) std::rethrow_exception(error);
          result = std::move(r);
        });
    if (fill) {
      fillNotification f = std::move(*fill);
      EXPECT_TRUE(ledger_->enter(f));
      EXPECT_TRUE(fills_.tryPush(std::move(f)));
    }
    // This wait runs in real time and is not given the manual clock, so the publisher's one-second
    // ticks do not come due while a request is under way.
    if (!test::runUntil(io_, [&] { return result.has_value(); })) {
      throw std::runtime_error("the deposit did not end");
    }
    return std::move(*result);
  }
  // Hands the waiting publisher a deposit whose requester has already given up.
  std::shared_ptr<RequestReply> handOverWithdrawnDeposit(double amount) {
    auto reply = std::make_shared<RequestReply>(io_.get_executor());
    // Set before the push, so the publisher finds the request withdrawn from the first moment it
    // can see it.
    reply->withdrawn = true;
    EXPECT_TRUE(
        handle_->requests().tryPush(accountRequest{accountRequest::Deposit, amount, reply}));
    return reply;
  }
  // Every envelope published within the span of clock time.
  std::vector<Envelope> publishedWithin(Clock::duration span) {
    // The end is fixed once and each wait gets only the time left. Of a span of 3 s, an envelope
    // after 1 s leaves 2 s for the next, so ticks cannot stretch the span.
    const auto end = clock.now() + span;
    std::vector<Envelope> out;
    while (auto env = next(end - clock.now())) out.push_back(std::move(*env));
    return out;
  }
  std::size_t queued() const { return send_.size(); }
  // The admin API's snapshot of the account.
  ViewPtr view() const { return handle_->view(); }
  MarketPrice& price() { return price_; }

  test::ManualClock clock;   // made before the io_context, so it outlives what that still holds
  MarketTime marketTime{0};  // the funding clock, moved by hand

 private:
  // Declared before the queues and the account handle, which take its executor, so it is destroyed
  // after them.
  boost::asio::io_context io_;
  RunContext run_{io_};
  Config cfg_;
  AccountConfig account_{"acc"};
  FillQueue fills_{io_.get_executor(), kFillQueueCapacity};
  std::shared_ptr<routeSet> routes_ = newRouteSet();
  // The mark price until a test stores another one. The expected profits build on it: 2 bought at
  // 110 show an unrealized profit of 2 * (120 - 110) = 20.
  MarketPrice price_{120};
  EnvelopeQueue send_;
  Positions positions_;
  MarginAccount margin_;
  RandomSource random_{5};
  std::unique_ptr<FundingSchedule> funding_;  // made once the settings are in
  std::unique_ptr<AccountLedger> ledger_;     // made once the settings are in
  std::shared_ptr<accountHandle> handle_ = newAccountHandle(io_.get_executor(), "acc");
};

TEST(PositionPublisher, PublishesTheAccountAtStartAndEverySecond) {
  PublisherDesk desk;
  const auto start = desk.clock.now();
  // A flat account leaves out the unrealized profit and the list of positions, and its equity
  // equals its balance.
  const std::string flat =
      R"({"account_id":"acc","venue":"simv","equity":1000,"balance":1000,"available_balance":1000})";
  for (int i = 0; i < 3; ++i) {
    const auto env = desk.next(2000ms);
    ASSERT_TRUE(env.has_value()) << i;
    EXPECT_EQ(desk.clock.now() - start, i * 1s);
    EXPECT_EQ(env->Type, "account");
    EXPECT_EQ(env->Topic, "account.simv.acc");
    EXPECT_EQ(env->Source, "svc");
    EXPECT_FALSE(env->Durable);
    EXPECT_EQ(env->Payload, flat);
  }
  EXPECT_EQ(desk.position(), 0);
}

TEST(PositionPublisher, AFillSendsTheAccountAndOnePositionEnvelopePerRouteWithItsFee) {
  PublisherDesk desk;
  desk.route("r1", "BTC-USD", 0.1);
  desk.route("r2", "BTC-USD", 0.2);
  // A route of another symbol: fills in BTC-USD must not produce a position envelope for it.
  desk.route("r3", "ETH-USD", 0.5);
  desk.nextOf("account");

  const auto positionsAfter = [&](const std::string& side, double qty, double price) {
    desk.fill(side, qty, price);
    Envelope account = desk.nextOf("account");
    // A resync may come first: the fill's own account envelope is the one right before the
    // position envelopes.
    std::map<std::string, std::string> byTopic;
    // Collected by topic, because the order in which the two routes are served is not fixed. The
    // loop ends once both topics have been seen.
    while (byTopic.size() < 2) {
      auto env = desk.next();
      if (!env) throw std::runtime_error("no position envelope");
      if (env->Type == "account") {
        account = *env;
      } else {
        EXPECT_EQ(env->Type, "position");
        byTopic[env->Topic.str()] = env->Payload;
      }
    }
    return std::pair{account, byTopic};
  };

  const auto [opened, openPositions] = positionsAfter("buy", 2, 110);
  // The account lists the position once, with the fee of one of its two routes. Either route may
  // supply it, so both endings are accepted.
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
  // A flat position drops its entry price and profit but keeps the mark price and the route's fee.
  EXPECT_EQ(flatPositions.at("position.simv.r2.BTC-USD"),
            R"({"symbol":"BTC-USD","side":"flat","size":0,"mark_price":120,"fee_percent":0.2})");
  EXPECT_EQ(desk.position(), 0);
}

TEST(PositionPublisher, ATakenDepositIsAnsweredAtOnceAndAnUntakenOneIsNotApplied) {
  // Room for one envelope and nobody reading: the start envelope takes it.
  PublisherDesk desk(1);
  ASSERT_EQ(desk.queued(), 1u);

  // The publisher takes the deposit, answers, and only then waits to publish.
  const auto first = desk.deposit(250, 5s);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ((*first)->Deposited, 250);
  EXPECT_EQ((*first)->Balance, 1250);
  EXPECT_EQ((*first)->Equity, 1250);
  EXPECT_EQ(desk.queued(), 1u);

  // Now it waits for room, so the next deposit is never taken, and fails.
  const auto second = desk.deposit(100, 200ms);
  // The publisher is still waiting to queue the first deposit's envelope, so it cannot take
  // another request before the deadline passes.
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "context deadline exceeded");

  // Once the queue moves: the start envelope, the deposit's, and then resyncs that show the one
  // deposit only.
  for (const std::string balance : {"1000", "1250", "1250"}) {
    // Each envelope read frees the one place in the queue and lets the publisher go on. Had the
    // second deposit been applied late, a balance of 1350 would appear here.
    const Envelope env = desk.nextOf("account");
    EXPECT_NE(env.Payload.find(R"("balance":)" + balance + ","), std::string::npos) << env.Payload;
  }
}

// The comma after the number keeps a balance from matching the start of a longer one: 1250 does
// not match 12500 or 1250.5.
bool showsBalance(const std::vector<Envelope>& envelopes, const std::string& balance) {
  return std::any_of(envelopes.begin(), envelopes.end(), [&](const Envelope& env) {
    return env.Type == "account" &&
           env.Payload.find(R"("balance":)" + balance + ",") != std::string::npos;
  });
}

TEST(PositionPublisher, ADepositHandedOverWhileAFillWakesThePublisherIsAnsweredAndAppliedOnce) {
  // Room for one envelope, taken by the start envelope: the fill's account envelope will wait.
  PublisherDesk desk(1);
  ASSERT_EQ(desk.queued(), 1u);
  const auto answered = desk.deposit(250, 300ms, fillNotification{"buy", 1, 100});
  // Answered, since the deposit is taken before the fill; and applied exactly when answered.
  ASSERT_TRUE(answered.has_value()) << answered.error().text;
  EXPECT_EQ((*answered)->Deposited, 250);
  const auto later = desk.publishedWithin(5s);
  EXPECT_TRUE(showsBalance(later, "1250"));
  // 1500 would mean that the deposit of 250 was applied twice. The buy does not disturb the
  // figure, as opening a position realises nothing and no fees are charged here.
  EXPECT_FALSE(showsBalance(later, "1500"));
  EXPECT_EQ(desk.position(), 1);
}

TEST(PositionPublisher, AResetReturnsTheAccountToItsStartingBalanceFlatAndSaysSoOnEveryRoute) {
  PublisherDesk desk;
  desk.route("r1", "BTC-USD", 0.1);
  desk.nextOf("account");
  ASSERT_TRUE(desk.deposit(250, 2000ms).has_value());
  desk.fill("buy", 1, 100);
  // Selling half at 110 realises 0.5 * (110 - 100) = 5, so the reset has a realised profit, a
  // deposit and an open position to clear.
  desk.fill("sell", 0.5, 110);
  desk.nextOf("position");
  // Each fill sends one position envelope on the single route. Reading both also passes the
  // account envelopes sent before them, so the next account envelope read is the one from the
  // reset.
  desk.nextOf("position");
  EXPECT_EQ(desk.position(), 0.5);

  const auto answered = desk.reset();
  ASSERT_TRUE(answered.has_value()) << answered.error().text;
  EXPECT_EQ((*answered)->Deposited, 0);
  EXPECT_EQ((*answered)->RealizedPnL, 0);
  EXPECT_EQ((*answered)->Balance, 1000);
  EXPECT_EQ(desk.position(), 0);
  const Envelope account = desk.nextOf("account");
  EXPECT_EQ(account.Payload, R"({"account_id":"acc","venue":"simv","equity":1000,"balance":1000,)"
                             R"("available_balance":1000})");
  const Envelope position = desk.nextOf("position");
  EXPECT_EQ(position.Topic, "position.simv.r1.BTC-USD");
  EXPECT_EQ(position.Payload,
            R"({"symbol":"BTC-USD","side":"flat","size":0,"mark_price":120,"fee_percent":0.1})");
  // A fill afterwards opens a position from nothing.
  desk.fill("buy", 1, 130);
  EXPECT_EQ(desk.position(), 1);
  EXPECT_EQ(desk.view()->RealizedPnL, 0);
}

TEST(PositionPublisher, ADepositItsRequesterGaveUpOnIsNeverApplied) {
  PublisherDesk desk;
  desk.nextOf("account");
  const auto reply = desk.handOverWithdrawnDeposit(250);
  const auto later = desk.publishedWithin(3s);
  // Shows that the publisher kept working, so the missing balance of 1250 is not merely silence.
  EXPECT_FALSE(later.empty());
  EXPECT_TRUE(showsBalance(later, "1000"));
  EXPECT_FALSE(showsBalance(later, "1250"));
  EXPECT_EQ(reply->view.size(), 0u);
}

TEST(PositionPublisher, NumbersWithoutAJsonFormAreNotSentAsAnEmptyPayload) {
  // Made before the desk, so that it catches what the publisher logs from its start to its end.
  const test::StderrCapture log;
  PublisherDesk desk;
  desk.route("r1", "BTC-USD", 0.1);
  desk.nextOf("account");
  // The fill is worth 1e318, which overflows to infinity.
  desk.fill("buy", 1e308, 1e10);  // an entry price beyond a double
  // Neither the fill's envelopes nor the resyncs after it go out; the log says why.
  EXPECT_FALSE(desk.next(3s).has_value());
  const auto lines = log.messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("sandbox: account envelope of acc not sent: "))
      << lines.front();
  // One line for the one fill: the ticks that follow try only the account envelope again.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) {
                      return line.starts_with("sandbox: position envelope of route r1 not sent: ");
                    }),
      1);
}

TEST(PositionPublisher, DurableWriteRule) {
  // A day past the clock's zero, which keeps the earlier times in the table after it.
  const auto now = Clock::time_point{} + 24h;
  const struct {
    bool open;
    // No value means that nothing has been written yet, which makes a write due. A flat account
    // then waits 15 minutes, the limit itself included, while with an open position a write 60 s
    // old is already due for renewal.
    std::optional<Clock::time_point> last;
    bool due;
  } cases[] = {
      {false, std::nullopt, true}, {false, now - 60s, false}, {false, now - 14min, false},
      {false, now - 15min, true},  {true, now - 60s, true},
  };
  for (const auto& c : cases) EXPECT_EQ(durableWriteDue(c.open, c.last, now), c.due);
}

// The figures of an account envelope's payload that fees move.
void chargingFees(Config& cfg) {
  // Given to the desk as its settings, since the switch has to be on before the ledger is built.
  cfg.ChargeFees = true;
}

struct FeeFigures {
  double balance = 0;
  double totalFee = 0;
  double positionFee = 0;  // of the entry, when a position is open
};

FeeFigures feeFigures(const Envelope& account) {
  simdjson::dom::parser parser;
  const simdjson::dom::element payload = parser.parse(account.Payload);
  FeeFigures out;
  out.balance = payload["balance"].get_double().value_unsafe();
  // The payload leaves out a fee that was not charged, so a missing member keeps the default of 0.
  if (double v; payload["total_fee"].get_double().get(v) == simdjson::SUCCESS) out.totalFee = v;
  // A flat account has no positions list. Inside the list, simdjson hands a failed lookup along
  // the chain to the last get, so a missing fee leaves the 0 without throwing.
  if (simdjson::dom::array list; payload["positions"].get_array().get(list) == simdjson::SUCCESS) {
    if (double v; list.at(0)["fee"].get_double().get(v) == simdjson::SUCCESS) out.positionFee = v;
  }
  return out;
}

TEST(PositionPublisher, ChargesEachFillItsRoutesMakerOrTakerFee) {
  PublisherDesk desk(kOutboundCapacity, chargingFees);
  desk.route("r1", "BTC-USD", 0.05, 0.02);
  desk.nextOf("account");
  struct Step {
    const char* what;
    const char* side;
    double qty;
    double price;
    bool maker;
    // The fill's value times the rate for its kind: 0.01 * 105000 = 1050 at the taker's 0.05 % is
    // 0.525, and 0.01 * 106000 = 1060 at the maker's 0.02 % is 0.212.
    double fee;
    double realized;  // after the fill, gross
  };
  // The sell that closes at 106000 realises 10 gross; the fees come off the balance apart.
  const Step steps[] = {
      {"taker buy", "buy", 0.01, 105000, false, 0.525, 0},
      {"maker sell closes", "sell", 0.01, 106000, true, 0.212, 10},
      {"taker sell opens a short", "sell", 0.02, 100000, false, 1, 10},
      {"maker buy flips it long", "buy", 0.03, 100000, true, 0.6, 10},
  };
  double total = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    desk.fill(step.side, step.qty, step.price, step.maker);
    const FeeFigures figures = feeFigures(desk.nextOf("account"));
    total += step.fee;
    EXPECT_NEAR(figures.totalFee, total, 1e-9);
    // Realised profit is kept gross and the fees are taken off separately. After the second step
    // that gives 1000 + 10 - 0.737 = 1009.263.
    EXPECT_NEAR(figures.balance, 1000 + step.realized - total, 1e-9);
    EXPECT_NEAR(desk.view()->TotalFee.value_or(-1), total, 1e-9);
    // Closing leaves no position entry to read a fee from. The flip does leave one, and it carries
    // the whole 0.6 of its fill, although only 0.01 of the 0.03 bought opens the new long.
    if (std::string_view(step.what) != "maker sell closes") {
      EXPECT_NEAR(figures.positionFee, step.fee, 1e-9);
    }
    const Envelope position = desk.nextOf("position");
    EXPECT_NE(position.Payload.find("\"fee\":"), std::string::npos) << position.Payload;
  }
}

TEST(PositionPublisher, AFeeChangeCountsFromTheNextFillAndARebateAddsToTheBalance) {
  PublisherDesk desk(kOutboundCapacity, chargingFees);
  desk.route("r1", "BTC-USD", 0.05, -0.01);
  desk.nextOf("account");
  desk.fill("buy", 1, 100, true);
  // A negative maker fee pays the account: -0.01 % of 100 is -0.01, which raises the balance by
  // 0.01.
  EXPECT_NEAR(feeFigures(desk.nextOf("account")).balance, 1000.01, 1e-9);
  // Replaces the taker fee while the position is open. The closing fill pays 0.2 % of 100 = 0.2,
  // and the rebate already booked stays as it was, so the total is 0.19.
  desk.route("r1", "BTC-USD", 0.2, -0.01);
  desk.fill("sell", 1, 100);
  const FeeFigures after = feeFigures(desk.nextOf("account"));
  EXPECT_NEAR(after.totalFee, 0.2 - 0.01, 1e-9);
  EXPECT_NEAR(after.balance, 1000 - 0.19, 1e-9);
}

TEST(PositionPublisher, AFeeBeyondTheWholeFillIsNotChargedAndTheLogSaysSoOnce) {
  test::StderrCapture captured;
  PublisherDesk desk(kOutboundCapacity, chargingFees);
  // Both rates are unusable in different ways: the taker's is far out of range, and the maker's is
  // NaN, for which every ordered comparison is false. The two fills below use one each.
  desk.route("r1", "BTC-USD", 1e308, std::nan(""));
  desk.nextOf("account");
  desk.fill("buy", 1, 1e10);
  desk.fill("sell", 1, 1e10, true);
  for (int i = 0; i < 2; ++i) {
    const Envelope account = desk.nextOf("account");
    // The closing quote is part of the search, so the route's fee_percent does not count as a
    // charged fee.
    EXPECT_EQ(account.Payload.find("\"fee\""), std::string::npos) << account.Payload;
    EXPECT_EQ(account.Payload.find("total_fee"), std::string::npos) << account.Payload;
  }
  const std::string line =
      "sandbox: route r1 has a fee of 1e+308 %, outside -100..100: fills of "
      "account acc are charged no fee while it stays";
  const std::string logged = captured.text();
  EXPECT_NE(logged.find(line), std::string::npos) << logged;
  // The first and the last match are at the same place only when the line occurs exactly once.
  EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
}

TEST(PositionPublisher, WithoutARouteForTheSymbolFillsAreChargedNothingAndTheLogSaysSoOnce) {
  test::StderrCapture captured;
  PublisherDesk desk(kOutboundCapacity, chargingFees);
  desk.route("r1", "ETH-USD", 0.05, 0.02);
  desk.nextOf("account");
  for (int i = 0; i < 2; ++i) {
    desk.fill("buy", 1, 100);
    const Envelope account = desk.nextOf("account");
    // Searched without quotes this time: with no route for the symbol, not even a fee_percent may
    // appear.
    EXPECT_EQ(account.Payload.find("fee"), std::string::npos) << account.Payload;
  }
  const std::string line =
      "sandbox: account acc has no route for BTC-USD: its fills are charged no fee";
  const std::string logged = captured.text();
  EXPECT_NE(logged.find(line), std::string::npos) << logged;
  EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
}

// The settings behind the expected margin figures. At ten times leverage a position of 1 at 100
// holds a margin of 10, and the maintenance share of 0.5 % is 0.5. A long is therefore liquidated
// at 100 - 10 + 0.5 = 90.5 and a short at 100 + 10 - 0.5 = 109.5.
void tenTimesLeverage(Config& cfg) {
  cfg.Leverage = 10;
  cfg.MaintenanceMarginPct = 0.5;
}

// A missing member and one that is not a number both read as 0, so an expected 0 also holds when
// the payload leaves the member out.
double member(const simdjson::dom::element& object, const char* key) {
  double value = 0;
  return object[key].get_double().get(value) == simdjson::SUCCESS ? value : 0;
}

TEST(PositionPublisher, WithLeverageEachPositionShowsItsMarginAndLiquidationPrice) {
  PublisherDesk desk(kOutboundCapacity, tenTimesLeverage);
  // Stored before the first fill because the desk starts at 120, which is already past the short's
  // liquidation price of 109.5.
  desk.price().store(100);
  desk.nextOf("account");
  const struct {
    const char* what;
    const char* side;
    double qty;
    double margin, liq;
  } steps[] = {
      {"long 1 at 100", "buy", 1, 10, 90.5},
      {"flipped to short 2 at 100", "sell", 3, 20, 109.5},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    desk.fill(step.side, step.qty, 100);
    simdjson::dom::parser parser;
    const Envelope account = desk.nextOf("account");
    const simdjson::dom::element payload = parser.parse(account.Payload);
    EXPECT_NEAR(member(payload, "margin_used"), step.margin, 1e-9);
    EXPECT_NEAR(member(payload, "available_balance"), 1000 - step.margin, 1e-9);
    const simdjson::dom::element position = payload["positions"].at(0);
    EXPECT_NEAR(member(position, "margin"), step.margin, 1e-9);
    EXPECT_NEAR(member(position, "liq_price"), step.liq, 1e-9);
    // The order side holds new orders against the same figures.
    EXPECT_NEAR(desk.margin().balance, 1000, 1e-9);
    EXPECT_NEAR(desk.margin().positionsMargin, step.margin, 1e-9);
  }
}

TEST(PositionPublisher, APositionOnMarginIsClosedAtItsLiquidationPriceOnceTheMarketReachesIt) {
  const struct {
    const char* what;
    const char* side;
    double nearly, beyond;  // market prices short of the liquidation price and past it
    bool route;
    const char* topic;
    double liq, fee, balance;
  } cases[] = {
      // Long 1 at 100 with a taker fee of 0.05 %: 0.05 to open, 0.04525 to close at 90.5.
      {"a long, with the route's order topic and fee", "buy", 90.51, 90, true,
       "order.simv.desk-acc.liquidated", 90.5, 0.04525, 1000 - 0.05 - 9.5 - 0.04525},
      {"a short, without a route", "sell", 109.49, 111, false, "order.simv.acc.liquidated", 109.5,
       0, 1000 - 9.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PublisherDesk desk(kOutboundCapacity, [](Config& cfg) {
      tenTimesLeverage(cfg);
      chargingFees(cfg);
    });
    // The route comes before the fill so that opening is charged too. Without one there is no fee,
    // and the order topic falls back to the venue and the account's name.
    if (c.route) desk.route("r1", "BTC-USD", 0.05, 0.02, "order.simv.desk-acc");
    desk.price().store(100);
    desk.fill(c.side, 1, 100);
    desk.nextOf("account");
    desk.price().store(c.nearly);
    // One second covers a tick of the publisher, so it has had the chance to act on a price just
    // short of the limit.
    for (const Envelope& env : desk.publishedWithin(1s)) EXPECT_NE(env.Type, "order");

    desk.price().store(c.beyond);
    const Envelope update = desk.nextOf("order");
    EXPECT_EQ(update.Topic, c.topic);
    EXPECT_TRUE(update.Durable);
    const test::OrderView v = test::viewOrder(update.Payload);
    EXPECT_EQ(v.status, "liquidated");
    EXPECT_EQ(v.side, std::string(c.side) == "buy" ? "sell" : "buy");
    EXPECT_EQ(v.qty, 1);
    EXPECT_EQ(v.filledQty, 1);
    // The close is booked at the liquidation price even though the market has gone past it. For
    // the long that is 90.5 and not 90, a loss of 9.5; the market price is reported separately, as
    // mark_price in the meta.
    EXPECT_NEAR(v.price.value_or(0), c.liq, 1e-9);
    EXPECT_EQ(v.reduceOnly, true);
    simdjson::dom::parser updateParser;
    // Closing is charged as a taker: 0.05 % of 90.5 is 0.04525.
    EXPECT_NEAR(member(updateParser.parse(update.Payload), "fee"), c.fee, 1e-12);
    EXPECT_EQ(v.meta.at("mark_price"), fmt::format("{}", c.beyond));

    // The account follows at once: flat, the loss and the fees taken.
    simdjson::dom::parser parser;
    const Envelope account = desk.nextOf("account");
    const simdjson::dom::element payload = parser.parse(account.Payload);
    EXPECT_NEAR(member(payload, "balance"), c.balance, 1e-9);
    EXPECT_EQ(member(payload, "margin_used"), 0);
    EXPECT_EQ(account.Payload.find("positions"), std::string::npos) << account.Payload;
    EXPECT_EQ(desk.position(), 0);
    EXPECT_EQ(desk.margin().positionsMargin, 0);
    // Once flat nothing more is liquidated.
    for (const Envelope& env : desk.publishedWithin(1s)) EXPECT_NE(env.Type, "order");
  }
}

constexpr std::int64_t kEightHours = 8 * 3600 * 1000;
constexpr std::int64_t kMarch1Millis = 1709251200000;  // 2024-03-01T00:00Z, a funding time

// The rate is a fraction given as text, because the same setting also accepts the word random.
// 0.0001 means 0.01 % for each interval.
void eightHourFunding(Config& cfg) {
  cfg.FundingIntervalHours = 8;
  cfg.FundingRate = "0.0001";
}

struct FundingFigures {
  double balance = 0;
  double funding = 0, rate = 0, nextAmount = 0;
  std::int64_t nextTime = 0;
  bool open = false;
};

FundingFigures fundingFigures(const Envelope& account) {
  simdjson::dom::parser parser;
  const simdjson::dom::element payload = parser.parse(account.Payload);
  FundingFigures out{.balance = member(payload, "balance")};
  simdjson::dom::array list;
  // Without a positions list the account is flat: only the balance is filled in and open stays
  // false.
  if (payload["positions"].get_array().get(list) != simdjson::SUCCESS) return out;
  const simdjson::dom::element position = list.at(0);
  out.open = true;
  out.funding = member(position, "funding");
  out.rate = member(position, "funding_rate");
  out.nextAmount = member(position, "next_funding_amount");
  std::int64_t next = 0;
  if (position["next_funding_time"].get_int64().get(next) == simdjson::SUCCESS) out.nextTime = next;
  return out;
}

TEST(PositionPublisher, AnOpenPositionPaysOrReceivesFundingAtEachFundingTime) {
  test::StderrCapture captured;
  PublisherDesk desk(kOutboundCapacity, eightHourFunding);
  desk.route("r1", "BTC-USD", 0);
  desk.price().store(100);
  // One minute before a funding time, so the position is opened with a payment still ahead of it.
  desk.marketTime = kMarch1Millis - 60'000;
  desk.nextOf("account");

  // Long 2 at 100: at 0.01 % it pays 0.02 at the coming funding time.
  desk.fill("buy", 2, 100);
  FundingFigures f = fundingFigures(desk.nextOf("account"));
  EXPECT_EQ(f.nextTime, kMarch1Millis);
  EXPECT_DOUBLE_EQ(f.rate, 0.0001);
  // Quantity times price times rate is 2 * 100 * 0.0001 = 0.02. It is negative because a long pays
  // when the rate is positive; the same size short receives it.
  EXPECT_NEAR(f.nextAmount, -0.02, 1e-12);
  EXPECT_EQ(f.funding, 0);

  // Only the funding clock jumps here. The publisher notices it as the wait below moves the manual
  // clock on.
  desk.marketTime = kMarch1Millis;
  f = fundingFigures(desk.nextOf("account"));
  EXPECT_NEAR(f.balance, 1000 - 0.02, 1e-12);
  EXPECT_NEAR(f.funding, -0.02, 1e-12);
  EXPECT_EQ(f.nextTime, kMarch1Millis + kEightHours);
  // A payment is also sent on the route, in a position envelope of its own.
  EXPECT_NE(desk.nextOf("position").Payload.find(R"("funding":-0.02)"), std::string::npos);

  // Flipped to short 2: a new position, whose funding starts from 0 and which receives.
  desk.fill("sell", 4, 100);
  f = fundingFigures(desk.nextOf("account"));
  EXPECT_EQ(f.funding, 0);
  EXPECT_NEAR(f.nextAmount, 0.02, 1e-12);
  // A replay that jumps over two funding times pays both.
  desk.marketTime = kMarch1Millis + 2 * kEightHours + 1;
  f = fundingFigures(desk.nextOf("account"));
  EXPECT_NEAR(f.funding, 0.04, 1e-12);
  EXPECT_NEAR(f.balance, 1000 - 0.02 + 0.04, 1e-12);
  // The times passed are 8 and 16 hours after the first one, at 0.02 each, so the next is at 24
  // hours.
  EXPECT_EQ(f.nextTime, kMarch1Millis + 3 * kEightHours);
  desk.nextOf("position");
  // The admin API shows the funding since start, and no fees while they are off.
  EXPECT_NEAR(desk.view()->Funding.value_or(0), -0.02 + 0.04, 1e-12);
  EXPECT_FALSE(desk.view()->TotalFee.has_value());

  // A flat account pays nothing: its next envelopes are the ticks, with the same balance.
  desk.fill("buy", 2, 100);
  desk.nextOf("position");
  // Earlier payments may have left lines in the log, so only text added from here on is searched
  // below.
  const std::string before = captured.text();
  desk.marketTime = kMarch1Millis + 4 * kEightHours;
  for (const Envelope& env : desk.publishedWithin(2s)) {
    ASSERT_EQ(env.Type, "account");
    f = fundingFigures(env);
    EXPECT_FALSE(f.open);
    EXPECT_NEAR(f.balance, 1000 + 0.02, 1e-12);
  }
  EXPECT_EQ(captured.text().find("funding", before.size()), std::string::npos) << captured.text();
}

TEST(FundingSchedule, FundingTimesAreWholeIntervalsAndARandomRateIsDrawnOncePerTime) {
  RandomSource random(3);
  Config cfg;
  cfg.FundingIntervalHours = 8;
  MarketTime replayed{kMarch1Millis + 5};
  FundingSchedule fixed(cfg, random, &replayed);
  EXPECT_TRUE(fixed.on());
  EXPECT_EQ(fixed.now(), kMarch1Millis + 5);
  EXPECT_EQ(fixed.nextAfter(kMarch1Millis - 1), kMarch1Millis);
  // The result lies strictly after the time given: a funding time itself yields the following one,
  // so a time that has just been paid is not returned again.
  EXPECT_EQ(fixed.nextAfter(kMarch1Millis), kMarch1Millis + kEightHours);
  EXPECT_EQ(fixed.rateAt(kMarch1Millis), 0.0001);

  cfg.FundingRate = "random";
  cfg.FundingRateMean = 0.0005;
  FundingSchedule drawn(cfg, random, &replayed);
  const double first = drawn.rateAt(kMarch1Millis);
  // Asking again for the same time must give the same rate, or the amount announced beforehand
  // could differ from the one paid.
  EXPECT_EQ(drawn.rateAt(kMarch1Millis), first);
  double sum = 0;
  bool varied = false;
  for (int i = 1; i <= 400; ++i) {
    const double rate = drawn.rateAt(kMarch1Millis + i * kEightHours);
    // Drawn rates stay within 10 % either way.
    EXPECT_LE(std::abs(rate), 0.1);
    varied = varied || rate != first;
    sum += rate;
  }
  EXPECT_TRUE(varied);
  // Four standard errors of 0.000025 make the 0.0001 allowed here; over 400 draws that corresponds
  // to a spread of 0.0005 for a single rate.
  EXPECT_NEAR(sum / 400, 0.0005, 0.0001);  // the mean, within four standard errors

  cfg.FundingIntervalHours = 0;
  // An interval of 0 switches funding off, and a schedule can then be made without a replayed
  // clock.
  EXPECT_FALSE(FundingSchedule(cfg, random, nullptr).on());
}

}  // namespace
}  // namespace sandbox
