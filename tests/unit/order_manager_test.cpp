/*
 * Drives an order manager through its command queue and checks what comes out of it: envelopes,
 * fill notifications, ledger entries, metrics and log lines. Desk puts the manager, its queues and
 * two consumer coroutines on one io_context with a manual clock, and nothing there runs until a
 * test waits in runUntil, first or runFor. A test typically sets a market price, submits commands,
 * waits for a condition, then compares the decoded payloads and the manager's tracking state.
 * Because the test thread itself runs the coroutines, prices, positions and the ledger can be
 * changed between two waits. Small queues and slow consumers are used to hold updates back and
 * check their order.
 */
#include "orders/order_manager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/manual_clock.h"
#include "support/order_view.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::OrderView;

// The answer to a cancel or an expiry of an unknown order. A reprice or resize of one gets the
// shorter "order not tracked" instead, so the two texts are not interchangeable in the tables
// below.
constexpr const char* kNotTrackedMaybeFilled =
    "order not tracked — may have filled or service restarted";

// The topic a new order is submitted on, such as "order.acct-1.m1" for id m1. Commands and answers
// append a suffix to it: .cancel, .reprice and .resize going in, .open, .filled, .cancelled and
// .exception coming out. The account in it matches the AccountID that the payload helpers set.
std::string base(const std::string& id) {
  return "order.acct-1." + id;
}

// A price above 0 makes a limit order and any other price a market order. The status has to be
// exactly "new", since the manager passes over other statuses on this topic without an answer.
OrderPayload newOrder(const std::string& id, const std::string& side, double qty, double price) {
  return {.OrderID = id,
          .AccountID = "acct-1",
          .Symbol = "BTC-USD",
          .Side = side,
          .Qty = qty,
          .Price = price,
          .Status = "new"};
}

// A command on an order, with its meta.
OrderPayload command(const std::string& id, double qty = 1,
                     std::map<std::string, std::string> meta = {}) {
  // Side stays "buy" even when the command is aimed at a sell order, and qty need not match the
  // order's. Meta values are JSON text: 98 stands for a number, while "98" with its quotes inside
  // the value is a string and is refused as a price.
  return {.OrderID = id,
          .AccountID = "acct-1",
          .Symbol = "BTC-USD",
          .Side = "buy",
          .Qty = qty,
          .Meta = std::move(meta)};
}

// The expected view of a quantity that has no value in the payload when it is zero: nonZero(0) is
// empty, nonZero(1) holds 1.
std::optional<double> nonZero(double v) {
  return v == 0 ? std::nullopt : std::optional<double>(v);
}

// The defaults give a fill delay of exactly 20 ms, no partial fills, no slippage and no leverage.
// Tests override single fields with designated initialisers, which must follow the order of
// declaration here.
struct DeskSettings {
  std::int64_t fillDelayMinMs = 20;
  std::int64_t fillDelayMaxMs = 20;
  double partialFillProb = 0;
  // Tests set this to 1 together with a consumer pause to make updates wait for room.
  std::size_t outboundCapacity = kOutboundCapacity;
  std::size_t fillCapacity = kFillQueueCapacity;
  std::chrono::milliseconds consumerPause{0};  // after each envelope and fill taken
  std::string slippage = "none";
  double slippageBps = 0;
  double leverage = 0;
};

Config deskConfig(const DeskSettings& s) {
  Config cfg;
  // This name comes back as the "source" entry in the meta of every exception answer checked
  // below.
  cfg.Name = "venue-sim";
  cfg.FillDelayMinMs = s.fillDelayMinMs;
  cfg.FillDelayMaxMs = s.fillDelayMaxMs;
  cfg.PartialFillProb = s.partialFillProb;
  cfg.Slippage = s.slippage;
  cfg.SlippageBps = s.slippageBps;
  cfg.Leverage = s.leverage;
  return cfg;
}

// Moves items from a queue into a vector that the test can inspect. It ends when pop yields
// nothing or the pause is cut short by a cancel; both exits are needed for the io_context to run
// out of work at shutdown.
template <typename T>
asio::awaitable<void> consume(RunContext& run, Clock& clock, BoundedQueue<T>& queue,
                              std::vector<T>& into, std::chrono::milliseconds pause) {
  for (;;) {
    std::optional<T> item = co_await queue.pop(run);
    if (!item) co_return;
    // Stored before the pause, so a test sees the item while the consumer still sleeps. With a
    // pause of an hour the consumer therefore takes one item and then leaves the queue to fill up.
    into.push_back(std::move(*item));
    const bool slept = co_await sleepUnlessCancelled(run, clock, pause);
    if (!slept) co_return;
  }
}

// Completion handler for the spawned coroutines. An exception thrown from a handler leaves the
// io_context's run call, so a failing coroutine surfaces in the test thread instead of vanishing.
void rethrow(const std::exception_ptr& error) {
  if (error) std::rethrow_exception(error);
}

// Books fills as an account's ledger would, noting for each how many envelopes had been handed
// to the outbound queue by then; refuses them all once told to.
struct RecordingLedger final : FillLedger {
  // Set by Desk's constructor before anything runs. Calling it while empty would throw
  // std::bad_function_call, so a ledger used without a Desk must be given one first.
  std::function<std::size_t()> envelopesOut;
  bool refuse = false;
  std::vector<std::pair<fillNotification, std::size_t>> entered;

  // A refused fill is recorded too, so a test can count how often the manager asked. The count is
  // read during the call, which fixes the moment of booking relative to the updates.
  bool enter(const fillNotification& fill) override {
    entered.emplace_back(fill, envelopesOut());
    return !refuse;
  }
};

// One account's order manager on a private io_context and a manual clock, both driven from the
// test thread, with consumers taking its envelopes and fills. Time moves only while the desk
// waits for something, from one timer to the next, so every delay is exact and costs nothing.
class Desk {
 public:
  // Members are built in the order they are declared, not in the order of this list. The manager
  // is handed the queues, price, positions, book, margin and ledger, so it has to stay declared
  // after them.
  explicit Desk(const DeskSettings& s = {})
      : cfg(deskConfig(s)),
        orders(io_.get_executor(), kOrderQueueCapacity),
        outbound(io_.get_executor(), s.outboundCapacity),
        fillQueue(io_.get_executor(), s.fillCapacity),
        manager(cfg, outbound, &fillQueue, mktPrice, positions, clock, random, io_.get_executor(),
                &book, &margin, &ledger) {
    // An envelope sits in outbound until the consumer moves it to published, so the sum counts it
    // in either place.
    ledger.envelopesOut = [this] { return published.size() + outbound.size(); };
    // The coroutine starts when the test first drives the io_context, not here. The flag is set
    // before the rethrow, so done also turns true when run ends with an exception.
    asio::co_spawn(io_, manager.run(run_, orders), [this](const std::exception_ptr& error) {
      done = true;
      rethrow(error);
    });
    asio::co_spawn(io_, consume(run_, clock, outbound, published, s.consumerPause), rethrow);
    asio::co_spawn(io_, consume(run_, clock, fillQueue, fills, s.consumerPause), rethrow);
  }
  // Ends what a failed assertion left running before the objects go.
  ~Desk() {
    // The cancel has to come first: it wakes the waiting coroutines so that they can return. The
    // drain after it runs until the io_context has no work left, while the members those
    // coroutines refer to still exist.
    run_.cancel();
    clock.runUntil(io_, [this] { return io_.stopped(); });
  }
  // The spawned coroutines and the ledger's callback hold this object's address, so a copy would
  // share none of that wiring correctly.
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  void submit(const std::string& topic, const OrderPayload& p) {
    // Only the topic's length is given as the command's size, which keeps ordinary commands far
    // below the size limits. ASSERT_TRUE leaves this function but not the calling test, so a
    // failed push is reported and the test goes on.
    ASSERT_TRUE(orders.tryPush(OrderCommand{topic, p, topic.size()}));
  }
  // A command of that size as it came, topic and payload together.
  void submitSized(const std::string& topic, const OrderPayload& p, std::size_t bytes) {
    ASSERT_TRUE(orders.tryPush(OrderCommand{topic, p, bytes}));
  }

  // Returns whether the condition came true within the limit, which is counted on the manual
  // clock. The default of ten minutes is shorter than the one-hour consumer pauses below, and too
  // short for the year-long delay, which passes its own limit.
  bool runUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::minutes(10)) {
    return clock.runUntil(io_, condition, limit);
  }
  // Lets a span of time pass without a condition, mostly to show that nothing more happens in it.
  void runFor(std::chrono::milliseconds duration) { clock.runFor(io_, duration); }
  void stop() { run_.cancel(); }
  // True once the io_context has run out of work, so after stop() it shows that no coroutine or
  // timer is left.
  bool idle() const { return io_.stopped(); }

  // The payloads published on a topic so far.
  std::vector<OrderView> on(const std::string& topic) const {
    std::vector<OrderView> views;
    // Envelopes still in outbound do not appear here; they count once the consumer has taken them.
    for (const Envelope& e : published) {
      if (e.Topic == topic) views.push_back(test::viewOrder(e.Payload));
    }
    return views;
  }
  // Runs until a first payload is published on the topic.
  OrderView first(const std::string& topic) {
    // Returns at once if the topic already has an update, so a second update on the same topic
    // must be awaited by counting on(topic) instead. The failure is thrown because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    if (!runUntil([&] { return !on(topic).empty(); })) {
      throw std::runtime_error("nothing published on " + topic);
    }
    return on(topic).front();
  }

  // How often the line was logged so far.
  std::size_t logged(const std::string& line) const {
    const auto lines = log.messages();
    // Compares whole lines, so a change of wording or number format in the manager's log makes the
    // count 0.
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  const test::StderrCapture log;  // made first, so it outlives every task that writes to it
  // Made before the io_context, so they outlive the tasks that it may still hold.
  test::ManualClock clock;
  // The fixed seed makes partial sizes repeat from run to run. Tests still check a range or read
  // the size from the first update, so they do not depend on the value drawn.
  RandomSource random{7};

 private:
  // Declared ahead of the queues and the manager, which need its executor when they are built, and
  // so destroyed after them.
  asio::io_context io_;
  RunContext run_{io_};

 public:
  Config cfg;
  OrderQueue orders;
  EnvelopeQueue outbound;
  FillQueue fillQueue;
  // Most tests rely on this starting price: a buy limit of 50 rests, one of 101 is already
  // reached, and a market order fills at 100.
  MarketPrice mktPrice{100};
  LastBook book;  // none until a test stores one
  // Signed quantity by symbol, above 0 for a long position. The manager sees changes made after
  // construction, so a test can set an entry between two commands.
  Positions positions;
  MarginAccount margin;
  RecordingLedger ledger;
  orderManager manager;
  // In the order the consumer took them, which is the order they left the queue.
  std::vector<Envelope> published;
  std::vector<fillNotification> fills;
  bool done = false;
};

// The quantity allows for rounding, since the second part of a partial fill comes from a
// subtraction. The price must match exactly.
void expectFill(const fillNotification& f, const std::string& side, double qty, double price) {
  EXPECT_EQ(f.Side, side);
  EXPECT_DOUBLE_EQ(f.Qty, qty);
  EXPECT_EQ(f.Price, price);
}

// Sends each bad command to the same desk, beside one resting order, and expects a single
// exception envelope, one more refusal counted under its reason, and no effect on the resting
// order.
TEST(OrderManagerIntake, RefusesCommandsItCannotApply) {
  // The rows also pin the order of the checks: a reprice without a price names an untracked order
  // and is still refused as Invalid, so the value is tested before the order is looked up. The
  // limit of 1e12 goes by magnitude, so -2e12 is refused too.
  const struct {
    const char* what;
    std::string topic;
    OrderPayload p;
    std::string answerTopic;
    const char* action;
    const char* message;
    RefusalReason reason;  // counted
  } cases[] = {
      {"cancel of an untracked order", base("gone") + ".cancel", command("gone"),
       base("gone") + ".exception", "cancel", kNotTrackedMaybeFilled, RefusalReason::NotTracked},
      {"expiry of an untracked order", "expiry.acct-1.gone", command("gone"),
       base("gone") + ".exception", "expiry", kNotTrackedMaybeFilled, RefusalReason::NotTracked},
      {"reprice without a price", base("gone") + ".reprice", command("gone"),
       base("gone") + ".exception", "reprice", "meta.new_price missing or invalid",
       RefusalReason::Invalid},
      {"reprice of a tracked order to a string", base("held") + ".reprice",
       command("held", 1, {{"new_price", R"("98")"}}), base("held") + ".exception", "reprice",
       "meta.new_price missing or invalid", RefusalReason::Invalid},
      {"reprice to zero", base("held") + ".reprice", command("held", 1, {{"new_price", "0"}}),
       base("held") + ".exception", "reprice", "meta.new_price missing or invalid",
       RefusalReason::Invalid},
      {"reprice of an untracked order", base("gone") + ".reprice",
       command("gone", 1, {{"new_price", "98"}}), base("gone") + ".exception", "reprice",
       "order not tracked", RefusalReason::NotTracked},
      {"resize to a negative quantity", base("held") + ".resize",
       command("held", 1, {{"new_qty", "-1"}}), base("held") + ".exception", "resize",
       "meta.new_qty missing or invalid", RefusalReason::Invalid},
      {"resize of an untracked order", base("gone") + ".resize",
       command("gone", 1, {{"new_qty", "2"}}), base("gone") + ".exception", "resize",
       "order not tracked", RefusalReason::NotTracked},
      {"new order of a quantity that would overflow the account", base("q1"),
       newOrder("q1", "buy", 1e308, 0), base("q1") + ".exception", "place",
       "qty out of range (at most 1e12)", RefusalReason::Invalid},
      {"new order of a negative quantity beyond the limit", base("q2"),
       newOrder("q2", "sell", -2e12, 0), base("q2") + ".exception", "place",
       "qty out of range (at most 1e12)", RefusalReason::Invalid},
      {"new order with a limit beyond the limit", base("q3"), newOrder("q3", "buy", 1, 1e13),
       base("q3") + ".exception", "place", "price out of range (at most 1e12)",
       RefusalReason::Invalid},
      {"reprice beyond the limit", base("held") + ".reprice",
       command("held", 1, {{"new_price", "1e300"}}), base("held") + ".exception", "reprice",
       "meta.new_price out of range (at most 1e12)", RefusalReason::Invalid},
      {"resize beyond the limit", base("held") + ".resize",
       command("held", 1, {{"new_qty", "1000000000001"}}), base("held") + ".exception", "resize",
       "meta.new_qty out of range (at most 1e12)", RefusalReason::Invalid},
      {"reduce-only order without a position", base("r1"),
       [] {
         // Built in a lambda called on the spot, because newOrder has no parameter for the
         // reduce-only flag.
         OrderPayload p = newOrder("r1", "sell", 1, 0);
         p.ReduceOnly = true;
         return p;
       }(),
       base("r1") + ".exception", "place",
       "reduce_only rejected: no open position on BTC-USD to reduce", RefusalReason::ReduceOnly},
  };
  Desk desk;
  // An entry of 0 is present on purpose: a flat position must count as no open position for the
  // reduce-only row.
  desk.positions["BTC-USD"] = 0;
  // A buy at 50 rests far below the market of 100, so it stays tracked through all rows and gives
  // the "held" commands a valid target.
  desk.submit(base("held"), newOrder("held", "buy", 1, 50));
  EXPECT_EQ(desk.first(base("held") + ".open").price, 50);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = desk.published.size();
    // Several rows share a reason, so the counter is compared with its value just before the
    // command and not with a fixed number.
    const std::uint64_t counted = serviceMetrics().exceptions.value(c.reason);
    desk.submit(c.topic, c.p);
    ASSERT_TRUE(desk.runUntil([&] { return desk.published.size() > before; }));
    ASSERT_EQ(desk.published.size(), before + 1);
    EXPECT_EQ(serviceMetrics().exceptions.value(c.reason), counted + 1);
    const Envelope& answer = desk.published.back();
    // An expiry arrives on "expiry.acct-1.gone" yet is answered on the order's own topic, like a
    // cancel.
    EXPECT_EQ(answer.Topic, c.answerTopic);
    const OrderView v = test::viewOrder(answer.Payload);
    EXPECT_EQ(v.status, "exception");
    EXPECT_EQ(v.orderId, c.p.OrderID);
    // The whole map is compared, so a new_price or new_qty sent with the command must not come
    // back in the answer.
    EXPECT_EQ(v.meta, (std::map<std::string, std::string>{
                          {"action", c.action}, {"message", c.message}, {"source", "venue-sim"}}));
  }
  // The refused changes left the tracked order as it was.
  EXPECT_EQ(desk.manager.restingCount(), 1u);
  EXPECT_EQ(desk.manager.active.size(), 1u);
}

// The size is tested before the order is looked up: "big" is not tracked, yet its cancel is
// refused as too large and not as unknown.
TEST(OrderManagerIntake, CommandsTooLargeToRepeatAreRefused) {
  Desk desk;
  OrderPayload big = newOrder("big", "buy", 1, 0);
  // The inner quotes make the value a JSON string. It is long enough that an answer repeating it
  // would break the size check at the end of the loop.
  big.Meta = {{"note", "\"" + std::string(100000, 'm') + "\""}};
  const std::string message = "order command too large (100200 bytes; at most 65536)";
  const std::pair<std::string, std::string> commands[] = {{base("big"), "place"},
                                                          {base("big") + ".cancel", "cancel"},
                                                          {base("big") + ".reprice", "reprice"},
                                                          {base("big") + ".resize", "resize"}};
  for (const auto& [topic, action] : commands) {
    const std::size_t before = desk.published.size();
    // The manager goes by the size given with the command, and the message repeats it: 100200
    // against at most 65536.
    desk.submitSized(topic, big, 100200);
    ASSERT_TRUE(desk.runUntil([&] { return desk.published.size() > before; })) << topic;
    const Envelope& answer = desk.published.back();
    EXPECT_EQ(answer.Topic, base("big") + ".exception");
    const OrderView v = test::viewOrder(answer.Payload);
    EXPECT_EQ(v.meta.at("action"), action);
    EXPECT_EQ(v.meta.at("message"), message);
    // The answer leaves the command's meta out, so it is small.
    EXPECT_LT(answer.Payload.size(), 1000u);
  }
  EXPECT_TRUE(desk.manager.active.empty());
  EXPECT_TRUE(desk.fills.empty());
}

// Open orders are bounded by the total size of their commands as well as by number. The test fills
// the total exactly, checks that one more order is refused, then frees one place with a cancel.
TEST(OrderManagerIntake, ANewOrderBeyondTheBoundOfOpenOrdersIsRefusedWhileCancelsGoOn) {
  Desk desk;
  // Commands of 64 KiB: the bound of 64 MiB is reached before the bound in number.
  const std::size_t fit = kMaxOpenOrderBytes / kMaxCommandBytes;
  for (std::size_t i = 0; i < fit; ++i) {
    const std::string id = "o-" + std::to_string(i);
    desk.submitSized(base(id), newOrder(id, "buy", 1, 50), kMaxCommandBytes);
    // The command queue holds fewer orders than the test may send in one go, so it is drained
    // whenever full; otherwise submit would fail its push.
    if (desk.orders.size() == kOrderQueueCapacity) {
      ASSERT_TRUE(desk.runUntil([&] { return desk.orders.size() == 0; }));
    }
  }
  // One "open" for each order shows that the last one still fitted.
  ASSERT_TRUE(desk.runUntil([&] { return desk.published.size() == fit; }));
  EXPECT_EQ(desk.manager.restingCount(), fit);

  desk.submitSized(base("over"), newOrder("over", "buy", 1, 50), kMaxCommandBytes);
  const OrderView refused = desk.first(base("over") + ".exception");
  EXPECT_EQ(refused.meta.at("message"), kTooManyOpenOrders);
  EXPECT_EQ(refused.meta.at("action"), "place");

  // A cancel is taken, and the room it frees takes a new order.
  desk.submit(base("o-0") + ".cancel", command("o-0"));
  EXPECT_EQ(desk.first(base("o-0") + ".cancelled").status, "cancelled");
  // This command is as large as the cancelled one, so it fits only if the cancel gave back the
  // full size of its order.
  desk.submitSized(base("again"), newOrder("again", "buy", 1, 50), kMaxCommandBytes);
  EXPECT_EQ(desk.first(base("again") + ".open").status, "open");
}

// An order's margin is quantity times price over leverage, here a tenth of its value. It must fit
// in the balance less the positions' margin and the margin of the other open orders.
TEST(OrderManagerIntake, WithLeverageAnOrderMustFitInTheMarginLeftBesideTheOpenOrders) {
  Desk desk({.leverage = 10});
  desk.positions["BTC-USD"] = 5;  // long 5 at 100: a margin of 50
  // Set by hand to agree with the position above: 5 times 100 over 10 is 50, which leaves 950 for
  // orders.
  desk.margin = MarginAccount{.balance = 1000, .positionsMargin = 50};
  const auto reduceOnly = [](OrderPayload p) {
    p.ReduceOnly = true;
    return p;
  };
  // Worked through: b1 needs 40 × 100 / 10 = 400, leaving 550, so b2 with 600 is refused. s1
  // closes 5 for nothing and opens 5 at 101, which is 50.50. Resizing b1 to 100 needs 1000 against
  // 1000 - 50 - 50.50 = 899.50, because b1's own 400 is not held against it.
  const struct {
    const char* what;
    std::string topic;
    OrderPayload p;
    const char* refusal;  // none: the order is taken
  } steps[] = {
      {"a buy that fits", base("b1"), newOrder("b1", "buy", 40, 100), nullptr},
      {"a buy beyond what the first left", base("b2"), newOrder("b2", "buy", 60, 100),
       "insufficient margin: order needs 600.00, available 550.00 (balance 1000.00 - position "
       "margin 50.00 - open orders' margin 400.00)"},
      {"a sell that closes 5 and opens a short of 5 pays for the 5", base("s1"),
       newOrder("s1", "sell", 10, 101), nullptr},
      {"a reduce-only order needs nothing", base("r1"),
       reduceOnly(newOrder("r1", "sell", 1000, 101)), nullptr},
      {"a resize is held against the others (s1: 50.5)", base("b1") + ".resize",
       command("b1", 40, {{"new_qty", "100"}}),
       "insufficient margin: order needs 1000.00, available 899.50 (balance 1000.00 - position "
       "margin 50.00 - open orders' margin 50.50)"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t before = desk.published.size();
    desk.submit(step.topic, step.p);
    ASSERT_TRUE(desk.runUntil([&] { return desk.published.size() > before; }));
    // Takes the first new envelope and not the last, as the answer to the step could be followed
    // by a further update.
    const OrderView answer = test::viewOrder(desk.published[before].Payload);
    if (step.refusal == nullptr) {
      EXPECT_NE(answer.status, "exception") << desk.published[before].Payload;
    } else {
      EXPECT_EQ(answer.status, "exception");
      EXPECT_EQ(answer.meta.at("message"), step.refusal);
    }
  }
  // Market orders count at the market price (100) while they wait for their fill.
  desk.submit(base("m1"), newOrder("m1", "buy", 49, 0));
  // m1 adds 490, so the open orders hold 400 + 50.50 + 490 = 940.50 and 9.50 is left, less than
  // the 10 that m2 needs. The refused resize of b1 left its 400 unchanged.
  desk.submit(base("m2"), newOrder("m2", "buy", 1, 0));
  EXPECT_EQ(desk.first(base("m2") + ".exception").meta.at("message"),
            "insufficient margin: order needs 10.00, available 9.50 (balance 1000.00 - position "
            "margin 50.00 - open orders' margin 940.50)");
  EXPECT_EQ(desk.first(base("m1") + ".filled").status, "filled");
}

// An exception answer repeats the order id, so an id as long as the hub's limit makes the answer
// exceed it. The manager logs that and goes on with the next command.
TEST(OrderManagerIntake, AnAnswerLargerThanTheHubTakesIsNotSent) {
  Desk desk;
  const std::string id(kMaxHubMessageBytes, 'i');
  // The topic says x while the payload holds the huge id; the answer's topic, and so the log line,
  // follows the command's topic.
  desk.submitSized(base("x"), newOrder(id, "buy", 1, 0), kMaxHubMessageBytes + 100);
  ASSERT_TRUE(desk.runUntil([&] {
    return desk.logged(
               "sandbox: order envelope on order.acct-1.x.exception not sent: larger than "
               "the hub takes") == 1;
  }));
  // Gives an envelope that was sent after all the time to reach the consumer.
  desk.runFor(100ms);
  EXPECT_TRUE(desk.published.empty());
  // Later commands are answered as usual.
  desk.submit(base("small"), newOrder("small", "buy", 1, 0));
  EXPECT_EQ(desk.first(base("small") + ".filled").orderId, "small");
}

// Orders with another status are passed over in silence, with no answer, log line or tracking. The
// comparison is case-sensitive, as "New" is not placed either.
TEST(OrderManagerIntake, PlacesOnlyNewOrders) {
  Desk desk;
  for (const char* status : {"open", "New", ""}) {
    OrderPayload p = newOrder("x3", "buy", 1, 0);
    p.Status = status;
    desk.submit(base("x3"), p);
  }
  // Commands are handled in arrival order, so once the last is answered all were seen.
  desk.submit(base("marker") + ".cancel", command("marker"));
  ASSERT_TRUE(desk.runUntil([&] { return !desk.published.empty(); }));
  desk.runFor(100ms);
  // The one envelope is the marker's own refusal.
  ASSERT_EQ(desk.published.size(), 1u);
  EXPECT_EQ(desk.published[0].Topic, base("marker") + ".exception");
  EXPECT_TRUE(desk.manager.active.empty());
  EXPECT_EQ(desk.log.text(), "");
}

// The id alone decides what is a duplicate: the second order differs in side, quantity and price
// and is still ignored, with a log line in place of an answer.
TEST(OrderManagerIntake, DuplicateNewIsIgnoredWhileTheIdIsTracked) {
  Desk desk;
  desk.submit(base("d1"), newOrder("d1", "buy", 1, 50));
  // Waits until the order is tracked, which the duplicate rule depends on.
  desk.first(base("d1") + ".open");

  // The reduce-only rule comes before the duplicate test.
  desk.positions["BTC-USD"] = 1;
  OrderPayload reducing = newOrder("d1", "buy", 1, 50);
  // A buy would enlarge the long position of 1, so the reduce-only rule refuses it with an answer.
  // Had the duplicate test come first, it would have been ignored without one.
  reducing.ReduceOnly = true;
  desk.submit(base("d1"), reducing);
  EXPECT_EQ(desk.first(base("d1") + ".exception").meta.at("message"),
            "reduce_only rejected: position on BTC-USD is already long, a buy would increase it");

  desk.submit(base("d1"), newOrder("d1", "sell", 3, 0));
  const std::string duplicate = "sandbox: duplicate new for order d1 — ignoring";
  ASSERT_TRUE(desk.runUntil([&] { return desk.logged(duplicate) == 1; }));
  desk.runFor(100ms);
  // The first order's "open" and the reduce-only refusal; the duplicate added nothing.
  EXPECT_EQ(desk.published.size(), 2u);
  EXPECT_EQ(desk.manager.restingCount(), 1u);
  EXPECT_TRUE(desk.fills.empty());
}

TEST(OrderManagerIntake, AnIdIsFreeAgainOnceItsOrderEnded) {
  Desk desk;
  desk.submit(base("r1"), newOrder("r1", "buy", 1, 50));
  desk.first(base("r1") + ".open");
  desk.submit(base("r1") + ".cancel", command("r1"));
  desk.first(base("r1") + ".cancelled");
  EXPECT_TRUE(desk.manager.active.empty());

  // Placed again after the cancel, then once more after its fill.
  for (std::size_t fills = 1; fills <= 2; ++fills) {
    desk.submit(base("r1"), newOrder("r1", "sell", 0.5, 0));
    ASSERT_TRUE(desk.runUntil([&] { return desk.fills.size() == fills; }));
    // The fill can be seen before the manager has let go of the id. Placing the next order before
    // active is empty could have it ignored as a duplicate.
    ASSERT_TRUE(desk.runUntil([&] { return desk.manager.active.empty(); }));
  }
  EXPECT_EQ(desk.on(base("r1") + ".filled").size(), 2u);
}

TEST(OrderManagerFills, MarketOrdersFillAtTheMarketPriceAtTheEndOfTheirDelay) {
  // Any price not above 0 makes a market order.
  for (const double price : {0.0, -5.0}) {
    SCOPED_TRACE(price);
    // The long delay leaves time to change the price between placing the order and its fill.
    Desk desk({.fillDelayMinMs = 200, .fillDelayMaxMs = 200});
    desk.submit(base("m1"), newOrder("m1", "buy", 0.5, price));
    // This line marks the placing. The price moves to 104.5 after it, so a fill at 104.5 shows
    // that the price is read at the end of the delay.
    const std::string placed = "sandbox: order m1 buy 0.5000 @ " + fixed2(price) + " (limit=false)";
    ASSERT_TRUE(desk.runUntil([&] { return desk.logged(placed) == 1; }));
    desk.mktPrice.store(104.5);

    const OrderView filled = desk.first(base("m1") + ".filled");
    EXPECT_EQ(filled.status, "filled");
    EXPECT_EQ(filled.qty, 0.5);
    EXPECT_EQ(filled.origQty, 0.5);
    EXPECT_EQ(filled.filledQty, 0.5);
    EXPECT_EQ(filled.leavesQty, std::nullopt);
    EXPECT_EQ(filled.price, 104.5);
    // The "filled" update goes out before the fill notification arrives and the id is released, so
    // these are awaited separately.
    ASSERT_TRUE(
        desk.runUntil([&] { return desk.fills.size() == 1 && desk.manager.active.empty(); }));
    expectFill(desk.fills[0], "buy", 0.5, 104.5);
    EXPECT_EQ(desk.published.size(), 1u);  // no "open" update
    // "remaining" is the size of the last execution, not what is still open: with no partial fill
    // it is the whole 0.5.
    EXPECT_EQ(desk.logged("sandbox: order m1 filled (partial=0.0000 remaining=0.5000)"), 1u);
  }
}

TEST(OrderManagerFills, OrderIdsInLogLinesCannotForgeALineOrFillTheLog) {
  Desk desk({.fillDelayMinMs = 0, .fillDelayMaxMs = 0});
  // Printed raw, the newline would end the log line and the rest would read as an entry of its
  // own.
  const std::string forged = "f1\n2099/01/01 00:00:00 sandbox: stopped";
  const std::string huge(100000, 'z');
  for (const std::string& id : {forged, huge}) {
    desk.submit(base("x"), newOrder(id, "buy", 1, 0));
    // active is also empty before the order has been taken in, so the fill is part of the
    // condition.
    ASSERT_TRUE(
        desk.runUntil([&] { return desk.manager.active.empty() && desk.fills.size() > 0; }));
    // Cleared so that the first order's fill cannot satisfy the wait for the second.
    desk.fills.clear();
  }
  // The updates carry the ids whole; the log shows them escaped and cut.
  EXPECT_EQ(desk.first(base("x") + ".filled").orderId, forged);
  EXPECT_EQ(desk.on(base("x") + ".filled").back().orderId, huge);
  const auto lines = desk.log.messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "sandbox: stopped"), 0) << desk.log.text();
  // In the raw string \n is a backslash and an n, which is how the log must show the newline.
  EXPECT_EQ(desk.logged(R"(sandbox: order f1\n2099/01/01 00:00:00 sandbox: stopped filled )"
                        "(partial=0.0000 remaining=1.0000)"),
            1u);
  for (const std::string& line : lines) EXPECT_LT(line.size(), 400u);
}

TEST(OrderManagerFills, FillDelayIsTheMinimumWhenTheRangeIsEmpty) {
  // The second range is reversed: with a maximum of 100 below the minimum of 300, the delay is
  // still 300.
  const struct { std::int64_t minMs, maxMs; } cases[] = {{300, 300}, {300, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minMs << ".." << c.maxMs);
    Desk desk({.fillDelayMinMs = c.minMs, .fillDelayMaxMs = c.maxMs});
    const auto submitted = desk.clock.now();
    desk.submit(base("m1"), newOrder("m1", "sell", 1, 0));
    desk.first(base("m1") + ".filled");
    // Exact equality works because the manual clock moves from timer to timer and the other steps
    // take no time.
    EXPECT_EQ(desk.clock.now() - submitted, std::chrono::milliseconds(c.minMs));
  }
}

// The delay is held between nothing and one year: the huge value waits 365 days and the negative
// one fills without time passing.
TEST(OrderManagerFills, AFillDelayBeyondAYearWaitsAYear) {
  constexpr auto kYear = std::chrono::milliseconds(365LL * 24 * 3600 * 1000);
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  const struct { std::int64_t minMs, maxMs; } cases[] = {{kHuge, kHuge}, {-kHuge, -kHuge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minMs << ".." << c.maxMs);
    Desk desk({.fillDelayMinMs = c.minMs, .fillDelayMaxMs = c.maxMs});
    const auto submitted = desk.clock.now();
    desk.submit(base("m1"), newOrder("m1", "sell", 1, 0));
    // Needs its own limit, a second past the year, since the default would give up after ten
    // minutes.
    ASSERT_TRUE(desk.runUntil([&] { return !desk.on(base("m1") + ".filled").empty(); },
                              kYear + std::chrono::seconds(1)));
    EXPECT_EQ(desk.clock.now() - submitted, c.minMs > 0 ? kYear : std::chrono::milliseconds(0));
  }
}

// A buy triggers once the market is at or below its limit, a sell once it is at or above. The rows
// cover both the exact price (100 for the buy) and one beyond it (100.5 for the sell).
TEST(OrderManagerFills, LimitOrdersRestUntilTheMarketReachesTheirLimit) {
  const struct {
    const char* side;
    double marketAtPlacing, marketReaching, marketAfter;
    const char* triggerLine;
  } cases[] = {
      {"buy", 101, 100, 90, "sandbox: order l1 triggered at market 100.00 vs limit 100.00"},
      {"sell", 99, 100.5, 110, "sandbox: order l1 triggered at market 100.50 vs limit 100.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    Desk desk;
    desk.mktPrice.store(c.marketAtPlacing);
    desk.submit(base("l1"), newOrder("l1", c.side, 2, 100));
    const OrderView open = desk.first(base("l1") + ".open");
    EXPECT_EQ(open.status, "open");
    EXPECT_EQ(open.qty, 2);
    EXPECT_EQ(open.origQty, 2);
    EXPECT_EQ(open.leavesQty, 2);
    // No value stands for nothing filled yet; the update does not carry a 0.
    EXPECT_EQ(open.filledQty, std::nullopt);
    EXPECT_EQ(open.price, 100);
    EXPECT_EQ(
        desk.logged(std::string("sandbox: order l1 ") + c.side + " 2.0000 @ 100.00 (limit=true)"),
        1u);

    desk.runFor(250ms);  // polls that find the limit not reached
    EXPECT_EQ(desk.manager.restingCount(), 1u);
    EXPECT_EQ(desk.published.size(), 1u);

    desk.mktPrice.store(c.marketReaching);
    // The trigger line marks the start of the fill delay. The market then moves on in the order's
    // favour, to 90 or 110, and the fill must still be at 100.
    ASSERT_TRUE(desk.runUntil([&] { return desk.logged(c.triggerLine) == 1; }));
    desk.mktPrice.store(c.marketAfter);  // the limit is the execution price
    const OrderView filled = desk.first(base("l1") + ".filled");
    EXPECT_EQ(filled.qty, 2);
    EXPECT_EQ(filled.filledQty, 2);
    EXPECT_EQ(filled.price, 100);
    ASSERT_TRUE(
        desk.runUntil([&] { return desk.fills.size() == 1 && desk.manager.active.empty(); }));
    expectFill(desk.fills[0], c.side, 2, 100);
    EXPECT_EQ(desk.manager.restingCount(), 0u);
  }
}

// A fill counts as maker if the limit in force did not cross the market when it was placed or last
// repriced. A limit equal to the market counts as crossing.
TEST(OrderManagerFills, OnlyALimitThatRestedWithoutCrossingTheMarketFillsAsAMaker) {
  const struct {
    const char* what;
    double limit;      // 0: a market order
    double repriceTo;  // 0: none
    double marketAtPlacing;
    bool maker;
  } cases[] = {
      {"market order", 0, 0, 100, false},
      {"buy limit above the market", 101, 0, 100, false},
      {"buy limit at the market", 100, 0, 100, false},
      {"buy limit below the market, then reached", 99, 0, 100, true},
      {"repriced from below the market to above it", 99, 102, 100, false},
      {"repriced from above the market to below it", 102, 99, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk;
    desk.mktPrice.store(c.marketAtPlacing);
    desk.submit(base("o1"), newOrder("o1", "buy", 1, c.limit));
    if (c.repriceTo > 0) {
      // Lets the order be placed first. The wait is kept short because a limit of 102 is already
      // reached at 100, and the reprice to 99 must arrive before a poll triggers the order.
      desk.runFor(1ms);
      // std::to_string gives "102.000000", which still reads as a number in the meta.
      desk.submit(base("o1") + ".reprice",
                  command("o1", 1, {{"new_price", std::to_string(c.repriceTo)}}));
      desk.runFor(1ms);
    }
    // With the market at 100, orders that are already reached fill in this span, so the later drop
    // to 90 brings in those resting at 99.
    desk.runFor(250ms);
    desk.mktPrice.store(90);  // every limit is reached now
    ASSERT_TRUE(desk.runUntil([&] { return desk.fills.size() == 1; }));
    EXPECT_EQ(desk.fills[0].Maker, c.maker);
  }
}

// Even a limit already reached at placing is announced as open first and tested one poll period
// later.
TEST(OrderManagerFills, AReachedLimitIsFirstTestedOnePollAfterItsOpenUpdate) {
  Desk desk;
  desk.mktPrice.store(99);
  const auto submitted = desk.clock.now();
  desk.submit(base("l1"), newOrder("l1", "buy", 1, 100));
  const std::string trigger = "sandbox: order l1 triggered at market 99.00 vs limit 100.00";
  ASSERT_TRUE(desk.runUntil([&] { return desk.logged(trigger) == 1; }));
  // Placing the order and publishing "open" take no time on the clock, so the difference is the
  // poll period alone.
  EXPECT_EQ(desk.clock.now() - submitted, RestingBook::kPollPeriod);
  // The fill delay has still to pass at this point, so "open" is the one update out.
  ASSERT_EQ(desk.published.size(), 1u);
  EXPECT_EQ(desk.published[0].Topic, base("l1") + ".open");
  EXPECT_EQ(desk.first(base("l1") + ".filled").price, 100);
}

// With a probability of 1 an order splits unless it is too small. Of these cases 1 splits, while
// 0.01 and 0 fill in one piece, and a quantity of 0 still yields a "filled" update and a fill
// notification.
TEST(OrderManagerFills, PartialFillsReportTwoExecutionsThatAddUpToTheOrder) {
  const struct {
    double qty;
    bool partial;
  } cases[] = {{1, true}, {0.01, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qty);
    Desk desk({.partialFillProb = 1});
    desk.submit(base("p1"), newOrder("p1", "sell", c.qty, 0));
    const std::size_t reports = c.partial ? 2 : 1;
    ASSERT_TRUE(
        desk.runUntil([&] { return desk.fills.size() == reports && desk.manager.active.empty(); }));
    const auto updates = desk.on(base("p1") + ".filled");
    // Equal counts mean that nothing went out on another topic, so there was no "open" for a
    // market order.
    ASSERT_EQ(desk.published.size(), updates.size());
    double partial = 0;
    if (c.partial) {
      ASSERT_EQ(updates.size(), 2u);
      const OrderView& first = updates[0];
      EXPECT_EQ(first.status, "partial");
      ASSERT_TRUE(first.qty.has_value());
      partial = *first.qty;
      // The first part is 0.3 to 0.7 of the order, whose quantity is 1 in this case.
      EXPECT_TRUE(partial >= 0.3 && partial <= 0.7) << partial;
      EXPECT_EQ(first.filledQty, partial);
      EXPECT_EQ(first.leavesQty, c.qty - partial);
      EXPECT_EQ(first.origQty, c.qty);
      EXPECT_EQ(first.price, 100);
    } else {
      ASSERT_EQ(updates.size(), 1u);
    }
    const OrderView& last = updates.back();
    EXPECT_EQ(last.status, "filled");
    // This update's qty is the last execution alone, while filledQty covers the whole order. With
    // a first part of 0.4 of 1 they are 0.6 and 1.
    EXPECT_EQ(last.qty, c.qty - partial);
    EXPECT_EQ(last.filledQty, nonZero(c.qty));
    EXPECT_EQ(last.origQty, nonZero(c.qty));
    EXPECT_EQ(last.leavesQty, std::nullopt);

    double reported = 0;
    for (const fillNotification& f : desk.fills) {
      EXPECT_EQ(f.Side, "sell");
      EXPECT_EQ(f.Price, 100);
      reported += f.Qty;
    }
    EXPECT_DOUBLE_EQ(reported, c.qty);
    // One line for both executions, logged with the two sizes that add up to the order.
    EXPECT_EQ(desk.logged("sandbox: order p1 filled (partial=" + fixed4(partial) +
                          " remaining=" + fixed4(c.qty - partial) + ")"),
              1u);
  }
}

// The ledger is asked before an execution is made known. If it refuses, neither the update nor the
// fill notification goes out and the order ends.
TEST(OrderManagerFills,
     EachFillIsBookedBeforeItsUpdateGoesOutAndOneThatCannotBeKeptIsNotAnnounced) {
  const struct {
    const char* what;
    DeskSettings settings;
    std::size_t executions;
  } cases[] = {
      {"filled at once", {.fillDelayMinMs = 0, .fillDelayMaxMs = 0}, 1},
      {"filled after its delay", {}, 1},
      {"partial, then the rest", {.partialFillProb = 1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk(c.settings);
    desk.submit(base("b1"), newOrder("b1", "buy", 1, 0));
    ASSERT_TRUE(desk.runUntil(
        [&] { return desk.fills.size() == c.executions && desk.manager.active.empty(); }));
    ASSERT_EQ(desk.ledger.entered.size(), c.executions);
    ASSERT_EQ(desk.published.size(), c.executions);
    // Execution i must find exactly i updates out: 0 for the first, 1 for the rest of a partial
    // fill.
    for (std::size_t i = 0; i < c.executions; ++i) {
      // Nothing of this execution was out when it was booked: exactly the updates before it.
      EXPECT_EQ(desk.ledger.entered[i].second, i);
      expectFill(desk.ledger.entered[i].first, "buy", desk.fills[i].Qty, desk.fills[i].Price);
    }

    Desk refusing(c.settings);
    refusing.ledger.refuse = true;
    refusing.submit(base("b2"), newOrder("b2", "buy", 1, 0));
    ASSERT_TRUE(refusing.runUntil([&] { return refusing.manager.active.empty(); }));
    // Long enough for a second execution, if one were still pending, to show up.
    refusing.runFor(1s);
    // One entry even where the order would split: after the refused first part the rest is not
    // tried.
    EXPECT_EQ(refusing.ledger.entered.size(), 1u);
    EXPECT_TRUE(refusing.published.empty());
    EXPECT_TRUE(refusing.fills.empty());
  }
}

TEST(OrderManagerFills, FixedSlippageMovesMarketFillsAgainstTheTakerAndLeavesLimitsAlone) {
  // 50 basis points are 0.5 percent, so a buy pays about 100.5 and a sell gets about 99.5. The
  // values are written as formulas because the price is compared exactly, rounding included.
  const struct {
    const char* side;
    double price, want;
  } cases[] = {
      {"buy", 0, 100 * (1 + 50.0 / 10000)},
      {"sell", 0, 100 * (1 - 50.0 / 10000)},
      {"buy", 101, 101},  // a limit reached at once fills at its limit
      {"sell", 99, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " @ " + std::to_string(c.price));
    Desk desk({.slippage = "fixed", .slippageBps = 50});
    desk.submit(base("s1"), newOrder("s1", c.side, 1, c.price));
    EXPECT_EQ(desk.first(base("s1") + ".filled").price, c.want);
    ASSERT_TRUE(
        desk.runUntil([&] { return desk.fills.size() == 1 && desk.manager.active.empty(); }));
    expectFill(desk.fills[0], c.side, 1, c.want);
  }
}

// The rest of a split order continues in the book where the first part stopped, and does not take
// the best level a second time.
TEST(OrderManagerFills, BookSlippagePricesAPartialFromTheBestLevelAndTheRestOnDownTheBook) {
  Desk desk({.partialFillProb = 1, .slippage = "book"});
  // A buy takes from the asks. With a first part of 0.5 it gets 0.2 at 101 and 0.3 at 102, an
  // average of 101.6; the other 0.5 then costs 102 each. Both ways the total is 101.8.
  desk.book.store(std::make_shared<const BookSnapshot>(
      BookSnapshot{.Bids = {{99, 5}}, .Asks = {{101, 0.2}, {102, 2}}}));
  desk.submit(base("b1"), newOrder("b1", "buy", 1, 0));
  ASSERT_TRUE(desk.runUntil([&] { return desk.fills.size() == 2 && desk.manager.active.empty(); }));
  const auto updates = desk.on(base("b1") + ".filled");
  ASSERT_EQ(updates.size(), 2u);
  ASSERT_TRUE(updates[0].qty.has_value());
  const double partial = *updates[0].qty;  // 0.3 to 0.7: past the 0.2 of the best ask
  const double firstPrice = (0.2 * 101 + (partial - 0.2) * 102) / partial;
  EXPECT_DOUBLE_EQ(*updates[0].price, firstPrice);
  EXPECT_EQ(updates[1].price, 102);
  expectFill(desk.fills[0], "buy", partial, *updates[0].price);
  expectFill(desk.fills[1], "buy", 1 - partial, 102);
  // The two pieces cost what the whole order would in one go.
  EXPECT_DOUBLE_EQ(partial * firstPrice + (1 - partial) * 102, 0.2 * 101 + 0.8 * 102);
}

// A reprice moves the limit at which the order triggers and fills, but a later cancel reports the
// price it was placed at. The quantity of 3 in the command appears in the reply and does not
// change the order, which is later cancelled or filled for 1.
TEST(OrderManagerChanges, RepriceMovesARestingLimitAndACancelShowsThePlacedPrice) {
  Desk desk;
  desk.mktPrice.store(101);
  for (const char* id : {"a", "b"}) {
    desk.submit(base(id), newOrder(id, "buy", 1, 100));
    desk.first(base(id) + ".open");
    // The reply takes its quantities from the command.
    desk.submit(base(id) + ".reprice", command(id, 3, {{"new_price", "98"}}));
  }
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(desk.runUntil([&] { return desk.on(base(id) + ".open").size() == 2; }));
    const OrderView reply = desk.on(base(id) + ".open").back();
    EXPECT_EQ(reply.status, "open");
    EXPECT_EQ(reply.price, 98);
    EXPECT_EQ(reply.qty, 3);
    EXPECT_EQ(reply.origQty, 3);
    EXPECT_EQ(reply.leavesQty, 3);
  }

  // 99 would reach the old limit of 100 but not the new one of 98, so both orders must still rest
  // after some polls.
  desk.mktPrice.store(99);
  desk.runFor(250ms);
  EXPECT_EQ(desk.manager.restingCount(), 2u);

  desk.submit(base("a") + ".cancel", command("a"));
  const OrderView cancelled = desk.first(base("a") + ".cancelled");
  EXPECT_EQ(cancelled.price, 100);
  EXPECT_EQ(cancelled.qty, 1);

  desk.mktPrice.store(98);
  ASSERT_TRUE(desk.runUntil([&] {
    return desk.logged("sandbox: order b triggered at market 98.00 vs limit 98.00") == 1;
  }));
  EXPECT_EQ(desk.first(base("b") + ".filled").price, 98);
  ASSERT_TRUE(desk.runUntil([&] { return desk.fills.size() == 1; }));
  expectFill(desk.fills[0], "buy", 1, 98);
}

// The new price replaces the market price even for a market order: it fills at 120 although the
// market stays at 100.
TEST(OrderManagerChanges, RepriceDuringTheFillDelaySetsTheExecutionPrice) {
  Desk desk({.fillDelayMinMs = 200, .fillDelayMaxMs = 200});
  desk.submit(base("m1"), newOrder("m1", "buy", 1, 0));
  ASSERT_TRUE(desk.runUntil(
      [&] { return desk.logged("sandbox: order m1 buy 1.0000 @ 0.00 (limit=false)") == 1; }));
  desk.submit(base("m1") + ".reprice", command("m1", 1, {{"new_price", "120"}}));
  // The reprice is confirmed with an "open" update, which a market order does not otherwise get.
  EXPECT_EQ(desk.first(base("m1") + ".open").price, 120);
  EXPECT_EQ(desk.first(base("m1") + ".filled").price, 120);
  ASSERT_TRUE(desk.runUntil([&] { return desk.fills.size() == 1; }));
  expectFill(desk.fills[0], "buy", 1, 120);
}

TEST(OrderManagerChanges, ResizeOfARestingOrderSetsTheFilledQuantity) {
  Desk desk;
  desk.mktPrice.store(101);
  desk.submit(base("z1"), newOrder("z1", "buy", 1, 100));
  desk.first(base("z1") + ".open");
  // The command's own qty of 1 differs from new_qty, so the 2 in the reply can come only from the
  // meta.
  desk.submit(base("z1") + ".resize", command("z1", 1, {{"new_qty", "2"}}));
  ASSERT_TRUE(desk.runUntil([&] { return desk.on(base("z1") + ".open").size() == 2; }));
  const OrderView reply = desk.on(base("z1") + ".open").back();
  EXPECT_EQ(reply.qty, 2);
  EXPECT_EQ(reply.origQty, 2);
  EXPECT_EQ(reply.leavesQty, 2);

  desk.mktPrice.store(100);
  const OrderView filled = desk.first(base("z1") + ".filled");
  EXPECT_EQ(filled.qty, 2);
  EXPECT_EQ(filled.origQty, 2);
  EXPECT_EQ(filled.filledQty, 2);
  ASSERT_TRUE(desk.runUntil([&] { return desk.fills.size() == 1; }));
  expectFill(desk.fills[0], "buy", 2, 100);
}

// Where an order stands when its cancel arrives: in the book, in the delay before its fill, or
// between the two executions of a split fill.
enum class Stage { Resting, FillDelay, PartialPause };

// Whatever the stage, a cancel yields one "cancelled" update for the quantity not yet filled, and
// no further execution follows.
TEST(OrderManagerCancels, EachStageAnswersWithWhatIsLeft) {
  const struct {
    const char* what;
    Stage stage;
    const char* side;
    double price;
    double market;  // 100 reaches a buy limit of 100
    std::string cancelTopic;
    // Empty for a market order cancelled before its fill, which has no price to show. After a
    // partial fill it is 100, the price of that execution.
    std::optional<double> wantPrice;
    const char* wantLine;
  } cases[] = {
      {"resting buy", Stage::Resting, "buy", 100, 101, base("c1") + ".cancel", 100,
       "sandbox: order c1 cancelled (resting)"},
      {"expiry of a resting sell", Stage::Resting, "sell", 100, 99, "expiry.acct-1.c1", 100,
       "sandbox: order c1 cancelled (resting)"},
      // A side other than buy or sell rests even where the market is at its limit.
      {"resting other side", Stage::Resting, "hold", 100, 100, base("c1") + ".cancel", 100,
       "sandbox: order c1 cancelled (resting)"},
      {"triggered limit", Stage::FillDelay, "buy", 100, 100, base("c1") + ".cancel", 100,
       "sandbox: order c1 cancelled (fill delay)"},
      {"market order", Stage::FillDelay, "buy", 0, 100, base("c1") + ".cancel", std::nullopt,
       "sandbox: order c1 cancelled (fill delay)"},
      {"after a partial fill", Stage::PartialPause, "sell", 0, 100, base("c1") + ".cancel", 100,
       "sandbox: order c1 partially filled then cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool partial = c.stage == Stage::PartialPause;
    // Five seconds keep the order in its fill delay until the cancel arrives; the other stages
    // need no such room.
    const std::int64_t delayMs = c.stage == Stage::FillDelay ? 5000 : 20;
    Desk desk({.fillDelayMinMs = delayMs,
               .fillDelayMaxMs = delayMs,
               .partialFillProb = partial ? 1.0 : 0.0});
    desk.mktPrice.store(c.market);
    desk.submit(base("c1"), newOrder("c1", c.side, 2, c.price));
    double filledBefore = 0;
    switch (c.stage) {
      case Stage::Resting:
        desk.first(base("c1") + ".open");
        desk.runFor(250ms);
        ASSERT_EQ(desk.manager.restingCount(), 1u);
        break;
      case Stage::FillDelay: {
        const std::string line =
            c.price > 0 ? "sandbox: order c1 triggered at market 100.00 vs limit 100.00"
                        : "sandbox: order c1 buy 2.0000 @ 0.00 (limit=false)";
        ASSERT_TRUE(desk.runUntil([&] { return desk.logged(line) == 1; }));
        break;
      }
      case Stage::PartialPause:
        // In the first "filled" update of a split order qty is the size of the first part, which
        // depends on the random source.
        filledBefore = desk.first(base("c1") + ".filled").qty.value();
        break;
    }
    const std::size_t before = desk.published.size();
    desk.submit(c.cancelTopic, command("c1"));
    // A resting order is answered at once; a sleeping task still tracks its order when a
    // second cancel comes, and that one does nothing.
    if (c.stage != Stage::Resting) desk.submit(c.cancelTopic, command("c1"));
    const OrderView cancelled = desk.first(base("c1") + ".cancelled");
    EXPECT_EQ(cancelled.status, "cancelled");
    // What is left of the order's 2: the full 2 without a fill, or for example 1.2 after a first
    // part of 0.8.
    EXPECT_DOUBLE_EQ(cancelled.qty.value(), 2 - filledBefore);
    EXPECT_EQ(cancelled.leavesQty, cancelled.qty);
    if (partial) {
      EXPECT_DOUBLE_EQ(cancelled.filledQty.value(), filledBefore);
    } else {
      EXPECT_EQ(cancelled.filledQty, std::nullopt);
    }
    EXPECT_EQ(cancelled.price, c.wantPrice);
    ASSERT_TRUE(desk.runUntil([&] { return desk.manager.active.empty(); }));
    EXPECT_EQ(desk.logged(c.wantLine), 1u);

    desk.runFor(350ms);  // past any pause the cancel cut short
    // One more envelope than before, so the repeated cancel got no answer and no fill update came
    // late.
    EXPECT_EQ(desk.published.size(), before + 1);
    ASSERT_EQ(desk.fills.size(), partial ? 1u : 0u);
    if (partial) expectFill(desk.fills[0], c.side, filledBefore, 100);
    EXPECT_EQ(desk.manager.restingCount(), 0u);
  }
}

// The cancel arrives while "open" is still waiting for a slot, and the order's two updates must go
// out in the order they arose.
TEST(OrderManagerCancels, ACancelWhileTheOpenUpdateWaitsForRoomIsAnsweredAfterIt) {
  Desk desk({.outboundCapacity = 1, .consumerPause = 150ms});
  // Two refusals: the consumer takes the first and pauses, the second fills the queue.
  desk.submit(base("gone") + ".cancel", command("gone"));
  desk.submit(base("gone") + ".cancel", command("gone"));
  desk.submit(base("c1"), newOrder("c1", "buy", 1, 50));
  desk.submit(base("c1") + ".cancel", command("c1"));
  ASSERT_TRUE(desk.runUntil([&] { return desk.published.size() == 4; }));
  std::vector<std::string> topics;
  for (const Envelope& e : desk.published) topics.push_back(e.Topic.str());
  // The exact sequence is checked, so "cancelled" may neither replace the waiting "open" nor pass
  // it.
  EXPECT_EQ(topics,
            (std::vector<std::string>{base("gone") + ".exception", base("gone") + ".exception",
                                      base("c1") + ".open", base("c1") + ".cancelled"}));
  const OrderView cancelled = test::viewOrder(desk.published.back().Payload);
  EXPECT_EQ(cancelled.qty, 1);
  EXPECT_EQ(cancelled.leavesQty, 1);
  EXPECT_EQ(cancelled.price, 50);
  EXPECT_EQ(desk.logged("sandbox: order c1 cancelled (resting)"), 1u);
  EXPECT_TRUE(desk.manager.active.empty());
  EXPECT_EQ(desk.manager.restingCount(), 0u);
}

// Both queues are small or slow here, yet every fill must arrive exactly once as an update and as
// a notification.
TEST(OrderManagerFills, ReportsAndUpdatesWaitForRoomInsteadOfBeingDropped) {
  const struct {
    const char* what;
    std::int64_t fillDelayMs;
    std::size_t outboundCapacity;
    bool inOrder;  // filled without a task: the updates wait in the account's line
  } cases[] = {
      {"fill tasks wait for room", 10, 1, false},
      {"fills without a task wait in the line", 0, 1, true},
      {"reports wait in the line after their update went out", 0, kOutboundCapacity, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk({.fillDelayMinMs = c.fillDelayMs,
               .fillDelayMaxMs = c.fillDelayMs,
               .outboundCapacity = c.outboundCapacity,
               .fillCapacity = 1,
               .consumerPause = 30ms});
    // Ascending sizes and the ids w0 to w5 are already sorted, so the same lists serve for the
    // comparison in order and for the one after sorting.
    const std::vector<double> sizes = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    std::vector<std::string> topics;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string id = "w" + std::to_string(i);
      desk.submit(base(id), newOrder(id, "buy", sizes[i], 0));
      topics.push_back(base(id) + ".filled");
    }
    ASSERT_TRUE(desk.runUntil([&] {
      return desk.fills.size() == sizes.size() && desk.published.size() == sizes.size();
    }));
    std::vector<double> reported;
    for (const fillNotification& f : desk.fills) reported.push_back(f.Qty);
    std::vector<std::string> published;
    for (const Envelope& e : desk.published) published.push_back(e.Topic.str());
    // Fills that run as separate tasks may finish waiting in another order, so their sequence is
    // left unchecked.
    if (c.inOrder) {
      EXPECT_EQ(reported, sizes);
      EXPECT_EQ(published, topics);
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, sizes);
    std::sort(published.begin(), published.end());
    EXPECT_EQ(published, topics);
    ASSERT_TRUE(desk.runUntil([&] { return desk.manager.active.empty(); }));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string line =
          fmt::format("sandbox: order w{} filled (partial=0.0000 remaining={:.4f})", i, sizes[i]);
      EXPECT_EQ(desk.logged(line), 1u) << line;
    }
  }
}

// The reprice is answered by the intake, while the order's first "open" still waits for a slot.
// The prices 50 and then 48 show which update came first.
TEST(OrderManagerChanges, AnAnswerNeverOvertakesAnUpdateOfTheSameOrderThatWaitsForRoom) {
  // The consumer takes the first envelope and then sleeps: the test takes the others itself.
  Desk desk({.outboundCapacity = 1, .consumerPause = std::chrono::hours(1)});
  desk.submit(base("gone") + ".cancel", command("gone"));
  ASSERT_TRUE(desk.runUntil([&] { return desk.published.size() == 1; }));
  desk.submit(base("gone") + ".cancel", command("gone"));
  ASSERT_TRUE(desk.runUntil([&] { return desk.outbound.size() == 1; }));
  desk.submit(base("c1"), newOrder("c1", "buy", 1, 50));
  ASSERT_TRUE(desk.runUntil(
      [&] { return desk.logged("sandbox: order c1 buy 1.0000 @ 50.00 (limit=true)") == 1; }));
  // The order's "open" waits for room. Its reprice comes in just as a slot frees, and the
  // intake runs before the "open" could take it.
  desk.submit(base("c1") + ".reprice", command("c1", 1, {{"new_price", "48"}}));
  std::vector<Envelope> taken(1);
  // Taken directly and not through runUntil, so no coroutine runs between freeing the slot and the
  // next wait. By then the reprice is already queued.
  ASSERT_TRUE(desk.outbound.tryPop(taken[0]));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(desk.runUntil([&] { return desk.outbound.size() == 1; }));
    ASSERT_TRUE(desk.outbound.tryPop(taken.emplace_back()));
  }
  EXPECT_EQ(taken[0].Topic.str(), base("gone") + ".exception");
  for (std::size_t i : {1, 2}) ASSERT_EQ(taken[i].Topic.str(), base("c1") + ".open");
  EXPECT_EQ(test::viewOrder(taken[1].Payload).price, 50);
  // The answer with the new price comes second; had it gone first, a reader would end up with the
  // old limit of 50.
  EXPECT_EQ(test::viewOrder(taken[2].Payload).price, 48);
  EXPECT_EQ(desk.manager.restingCount(), 1u);
}

// Brings one order into each stage before the stop: resting, paused after a partial fill, and in
// its fill delay. None of them may publish, fill or log afterwards.
TEST(OrderManagerShutdown, OrdersInEveryStageEndWithoutAnotherUpdate) {
  Desk desk({.fillDelayMinMs = 150, .fillDelayMaxMs = 150, .partialFillProb = 1});
  desk.submit(base("rest"), newOrder("rest", "buy", 1, 50));
  desk.submit(base("pause"), newOrder("pause", "sell", 1, 0));
  desk.first(base("rest") + ".open");
  desk.first(base("pause") + ".filled");  // the partial fill; its pause has begun
  desk.submit(base("delay"), newOrder("delay", "sell", 1, 0));
  ASSERT_TRUE(desk.runUntil(
      [&] { return desk.logged("sandbox: order delay sell 1.0000 @ 0.00 (limit=false)") == 1; }));
  ASSERT_TRUE(desk.runUntil([&] { return desk.fills.size() == 1; }));  // the partial one
  // All three must still be tracked here, or the shutdown below would not cover every stage.
  ASSERT_EQ(desk.manager.active.size(), 3u);
  ASSERT_EQ(desk.manager.restingCount(), 1u);
  // The counts just before the stop are the reference for checking that nothing is added after it.
  const std::size_t updates = desk.published.size();
  const std::size_t lines = desk.log.messages().size();

  desk.stop();
  // Every task ends and no timer is left: the io_context runs out of work.
  ASSERT_TRUE(desk.runUntil([&] { return desk.idle(); }));
  // The manager's run coroutine returned and not merely the consumers.
  EXPECT_TRUE(desk.done);
  EXPECT_EQ(desk.published.size(), updates);
  EXPECT_EQ(desk.outbound.size(), 0u);
  EXPECT_EQ(desk.fills.size(), 1u);
  EXPECT_EQ(desk.fillQueue.size(), 0u);
  EXPECT_EQ(desk.log.messages().size(), lines);
  EXPECT_EQ(desk.manager.restingCount(), 0u);
  EXPECT_TRUE(desk.manager.active.empty());
}

// With the queue full and the consumer asleep for an hour, three updates cannot be sent. A stop
// must end their waits instead of holding the io_context open.
TEST(OrderManagerShutdown, UpdatesWaitingForRoomAreDroppedAndTheirOrdersEnd) {
  Desk desk({.fillDelayMinMs = 0,
             .fillDelayMaxMs = 0,
             .outboundCapacity = 1,
             .consumerPause = std::chrono::hours(1)});
  desk.submit(base("gone") + ".cancel", command("gone"));
  ASSERT_TRUE(desk.runUntil([&] { return desk.published.size() == 1; }));
  desk.submit(base("gone") + ".cancel", command("gone"));
  ASSERT_TRUE(desk.runUntil([&] { return desk.outbound.size() == 1; }));
  // Behind the full queue: an "open", a "filled" and the intake's own refusal.
  desk.submit(base("rest"), newOrder("rest", "buy", 1, 50));
  desk.submit(base("fill"), newOrder("fill", "sell", 1, 0));
  desk.submit(base("gone") + ".cancel", command("gone"));
  ASSERT_TRUE(desk.runUntil(
      [&] { return desk.logged("sandbox: order fill sell 1.0000 @ 0.00 (limit=false)") == 1; }));
  desk.runFor(50ms);
  // "rest" and "fill" are still tracked while their updates wait; the cancel names an unknown
  // order and adds nothing.
  ASSERT_EQ(desk.manager.active.size(), 2u);
  ASSERT_EQ(desk.ledger.entered.size(), 1u);  // booked before its update waits

  desk.stop();
  ASSERT_TRUE(desk.runUntil([&] { return desk.idle(); }));
  EXPECT_TRUE(desk.done);
  EXPECT_EQ(desk.published.size(), 1u);
  // The envelope that was already queued stays there, while the three waiting behind it are
  // dropped.
  EXPECT_EQ(desk.outbound.size(), 1u);
  // The fill was booked in the ledger but its notification is not sent, since that comes after the
  // update that was dropped.
  EXPECT_TRUE(desk.fills.empty());
  EXPECT_EQ(desk.manager.restingCount(), 0u);
  EXPECT_TRUE(desk.manager.active.empty());
}

}  // namespace
}  // namespace sandbox
