#pragma once

#include <fmt/compile.h>
#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/clock.h"
#include "async/run_context.h"
#include "base/last_market_price.h"
#include "base/log.h"
#include "base/log_format.h"
#include "base/random.h"
#include "config/config.h"
#include "metrics/service_metrics.h"
#include "orders/fill_report.h"
#include "orders/margin.h"
#include "orders/market_fill_price.h"
#include "orders/order_rules.h"
#include "orders/order_table.h"
#include "orders/resting_book.h"
#include "orders/tracked_order.h"
#include "orders/update_line.h"
#include "protocol/order_updates.h"
#include "queues/envelope_queue.h"
#include "queues/order_queue.h"

namespace sandbox {

// The order side of one account: its intake of order commands, the fill task of every
// accepted order and the book of its resting limit orders. Every task runs on the io thread.
class orderManager {
 public:
  // positions: the account's net positions, kept by its ledger; read here by
  // the reduce-only rule. The fill delays and the polls of resting orders run on the clock,
  // and the delays and partial fills are drawn from the random source. book: the book of the
  // market's last snapshot, which market orders walk under `slippage: book`. margin: what the
  // account has for new orders, kept by its ledger; needed when leverage is on. ledger: where
  // each fill is booked before its update is sent; absent, fills are only reported.
  orderManager(const Config& cfg, EnvelopeQueue& send, FillQueue* fillCh, MarketPrice& mktPrice,
               const Positions& positions, Clock& clock, RandomSource& random,
               const boost::asio::any_io_executor& executor, const LastBook* book = nullptr,
               const MarginAccount* margin = nullptr, FillLedger* ledger = nullptr);
  orderManager(const orderManager&) = delete;
  orderManager& operator=(const orderManager&) = delete;
  ~orderManager();

  // The intake: applies the account's order commands one at a time, in arrival order, until
  // the run is cancelled. Also runs the polls of resting orders.
  boost::asio::awaitable<void> run(RunContext& ctx, OrderQueue& orders);

  const Config& cfg;
  EnvelopeQueue& send;
  FillQueue* fillCh;  // absent: fills are not reported
  MarketPrice& mktPrice;
  // The tracked orders by id: an id is here exactly while its order's task runs, or while the
  // order rests.
  OrderTable active;
  const Positions& positions;

  std::size_t restingCount() const { return resting_.size(); }

 private:
  // Answers the command with an exception that says why it was refused, counted by its reason.
  boost::asio::awaitable<void> refuse(RunContext& ctx, const CommandTarget& target, OrderPayload p,
                                      RefusalReason reason, std::string_view message);
  // A refusal still to be sent.
  struct Refusal {
    RefusalReason reason;
    std::string message;
  };
  // Applies a command as far as it goes without a wait: a new order is placed and a cancel
  // done here. What is left is the refusal to send, or a reprice or resize (see change).
  std::optional<Refusal> applyNow(RunContext& ctx, const CommandTarget& target,
                                  OrderCommand& command);
  std::optional<Refusal> cancelNow(RunContext& ctx, const OrderPayload& p);
  // Leaves the payload with the command when it refuses it.
  std::optional<Refusal> placeNow(RunContext& ctx, const CommandTarget& target,
                                  OrderCommand& command);
  boost::asio::awaitable<void> change(RunContext& ctx, const CommandTarget& target, OrderPayload p);
  // With leverage on: empty when an order of this side, quantity and price (0: the market's)
  // fits in the account's margin beside its other open orders (all but `changed`), else the
  // refusal. Reduce-only orders need none.
  std::string marginRefusal(bool buy, bool reduceOnly, double qty, double price,
                            const sandboxOrder* changed) const;

  // The life of one order, in its stages (see fill_lifecycle.cpp). A limit order whose "open"
  // update finds room on the outbound queue goes straight to the resting book; a task is
  // started only for a fill delay or a partial fill's pause. An update that finds no room
  // waits in the account's line (see order_sends.cpp) with what its order does next.
  void processOrder(RunContext& ctx, std::string_view baseTopic, OrderPayload p,
                    std::shared_ptr<sandboxOrder> so);
  // The base topic for a resting order, shared with the orders placed before on the same one.
  std::shared_ptr<const std::string> sharedTopic(std::string_view baseTopic);
  // A limit order whose "open" update is out (or was dropped at the end of the run).
  void afterOpen(const RunContext& ctx, std::shared_ptr<sandboxOrder> so);
  // A fill: its delay, then its execution; startFill runs what needs no wait at once.
  struct Execution {
    OrderPayload cur;         // the order at its quantity and the price of its last execution
    double price = 0;         // of the last execution: the whole order, or the rest after a partial
    double partialQty = 0;    // 0: filled in one go
    double partialPrice = 0;  // of the partial execution
  };
  std::chrono::milliseconds drawFillDelay() const;
  void startFill(RunContext& ctx, std::string_view baseTopic, OrderPayload p,
                 std::shared_ptr<sandboxOrder> so);
  Execution fixExecution(const OrderPayload& p, const sandboxOrder& so) const;
  boost::asio::awaitable<void> fillOrder(RunContext& ctx, std::string baseTopic, OrderPayload p,
                                         std::shared_ptr<sandboxOrder> so,
                                         std::chrono::milliseconds delay);
  boost::asio::awaitable<void> execute(RunContext& ctx, std::string baseTopic, OrderPayload p,
                                       std::shared_ptr<sandboxOrder> so, Execution e);
  // The closing log line of a filled order, and its end.
  void finished(const sandboxOrder& so, double filledSoFar, double remaining);
  // A limit order cancelled before it rests, or taken out of the book: its "cancelled" update.
  void cancelResting(const RunContext& ctx, std::shared_ptr<sandboxOrder> so);
  void cancelledResting(const sandboxOrder& so);
  void triggered(RunContext& ctx, std::shared_ptr<sandboxOrder> so, double market);
  // Only this order's own entry goes; the order may be freed here.
  void untrack(const sandboxOrder& so);
  // A line of the order side, formatted into a buffer kept for the next one.
  template <typename Format, typename... Args>
  void logFormatted(const Format& format, const Args&... args) {
    sandbox::logFormatted(line_, format, args...);
  }

  // Order envelopes wait for room on the outbound queue, in the account's line; dropped only
  // when the run ends.
  boost::asio::awaitable<bool> sendLifecycle(RunContext& ctx, Result<Envelope> env);
  // The same hand-over when it needs no wait: true when the envelope is dealt with (handed
  // over, or logged as unbuildable), false when it must wait in the line.
  bool sendLifecycleNow(const RunContext& ctx, Result<Envelope>& env);
  // Puts an update that found no room in the line, with what its order does next.
  void waitInLine(const RunContext& ctx, PendingUpdate update);
  // The account's `order sends` task: sends the line's updates in turn as room frees.
  boost::asio::awaitable<void> sendInOrder(RunContext& ctx);
  boost::asio::awaitable<void> stopSending(RunContext& ctx);
  // What an order does once the update it waited with is out, or dropped (`out` false).
  void afterSend(const RunContext& ctx, PendingUpdate update, bool out);
  // Books a fill before anything announces it; false when it could not be kept, and then it
  // must not be announced (the service is stopping).
  bool enterFill(const fillNotification& f);
  // The same for an order's last update, which counts its end.
  boost::asio::awaitable<void> sendFinal(RunContext& ctx, Result<Envelope> env,
                                         const sandboxOrder& so, FinalStatus status);
  bool sendFinalNow(const RunContext& ctx, Result<Envelope>& env, const sandboxOrder& so,
                    FinalStatus status);
  // Fill reports wait for room on the fill queue, so none is lost while the service runs.
  boost::asio::awaitable<void> notifyFill(RunContext& ctx, fillNotification f);

  Clock& clock_;
  RandomSource& random_;
  boost::asio::any_io_executor executor_;
  RestingBook resting_;
  UpdateLine waiting_;
  MarketFillPricer pricer_;
  const MarginAccount* margin_;
  FillLedger* ledger_;
  std::size_t activeBytes_ = 0;                   // the commands' sizes of the tracked orders
  std::shared_ptr<const std::string> lastTopic_;  // of the last order that rested
  std::string line_;                              // the last log line
};

}  // namespace sandbox
