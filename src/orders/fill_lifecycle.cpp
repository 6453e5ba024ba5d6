#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "async/task.h"
#include "async/wait_any.h"
#include "base/log.h"
#include "config/fill_delay.h"
#include "orders/order_manager.h"
#include "protocol/sizes.h"

namespace sandbox {

namespace asio = boost::asio;

namespace {

// What ended a wait: the run, the order's cancel signal or the deadline.
enum class Wake { Stopped, Cancelled, TimeUp };

// Waits for the first of the deadline, the order's cancel signal and the end of the run. When
// the cancel and the deadline are both there, either may win, with equal chance.
asio::awaitable<Wake> waitTimerOrCancel(RunContext& ctx, Clock& clock, RandomSource& random,
                                        OrderCancel& cancel, Clock::time_point deadline) {
  // A deadline already reached with nothing else there needs no timer (a zero fill delay).
  if (deadline <= clock.now() && !cancel.isOpen() && !ctx.cancelled()) co_return Wake::TimeUp;
  const auto executor = co_await asio::this_coro::executor;
  ClockTimer timer(clock, executor, deadline);
  co_await waitAnyOrCancelled(ctx, timer.asyncWait(asio::deferred),
                              cancel.asyncWait(executor, asio::deferred));
  // The wait does not tell which side ended it, so the state is read again here. The end of the
  // run outranks the other two.
  if (ctx.cancelled()) co_return Wake::Stopped;
  const bool timeUp = clock.now() >= deadline;
  if (cancel.isOpen() && timeUp) co_return random.below(2) == 0 ? Wake::Cancelled : Wake::TimeUp;
  co_return cancel.isOpen() ? Wake::Cancelled : Wake::TimeUp;
}

// The order as it stood when cancelled before any execution: its current quantity, its
// original price.
template <typename Payload>
Payload withQuantity(Payload p, double q) {
  p.Qty = q;
  p.OrigQty = q;
  return p;
}

}  // namespace

void orderManager::processOrder(RunContext& ctx, std::string_view baseTopic, OrderPayload p,
                                std::shared_ptr<sandboxOrder> so) {
  // Any price not above 0 is a market order.
  const bool isLimit = p.Price > 0;
  logFormatted(FMT_COMPILE("sandbox: order {} {} {} @ {} (limit={})"), LogText{p.OrderID},
               LogText{p.Side}, Fixed{p.Qty, 4}, Fixed{p.Price, 2}, isLimit);
  if (!isLimit) {
    startFill(ctx, baseTopic, std::move(p), std::move(so));
    return;
  }
  so->crossed = RestingBook::crosses(p.Side, p.Price, mktPrice.load());
  so->resting.emplace(RestingState{sharedTopic(baseTopic), PackedPayload(p)});
  const double qty = p.Qty;
  Result<Envelope> open = buildUpdate(cfg.Name, baseTopic, std::move(p), "open", qty);
  // Nothing can have cancelled the order yet: it was tracked a moment ago.
  if (sendLifecycleNow(ctx, open)) {
    resting_.add(std::move(so));
    return;
  }
  waitInLine(ctx, PendingUpdate{std::move(*open), AfterSend::Rest, std::move(so), {}});
}

void orderManager::afterOpen(const RunContext& ctx, std::shared_ptr<sandboxOrder> so) {
  if (ctx.cancelled()) {
    untrack(*so);
  } else if (so->cancelCh.isOpen()) {
    // Cancelled while its "open" update waited for room.
    cancelResting(ctx, std::move(so));
  } else {
    resting_.add(std::move(so));
  }
}

void orderManager::triggered(RunContext& ctx, std::shared_ptr<sandboxOrder> so, double market) {
  logFormatted(FMT_COMPILE("sandbox: order {} triggered at market {} vs limit {}"), LogText{so->id},
               Fixed{market, 2}, Fixed{so->price.load(), 2});
  so->maker = !so->crossed;
  const std::shared_ptr<const std::string> baseTopic = so->resting->baseTopic;
  OrderPayload p = so->resting->p.unpack();
  so->resting.reset();  // the fill keeps the payload from here on
  startFill(ctx, *baseTopic, std::move(p), std::move(so));
}

void orderManager::cancelResting(const RunContext& ctx, std::shared_ptr<sandboxOrder> so) {
  const double q = so->qty.load();
  Result<Envelope> update = buildUpdate(cfg.Name, *so->resting->baseTopic,
                                        withQuantity(so->resting->p.view(), q), "cancelled", q);
  if (sendFinalNow(ctx, update, *so, FinalStatus::Cancelled)) {
    cancelledResting(*so);
    return;
  }
  waitInLine(ctx, PendingUpdate{std::move(*update), AfterSend::Cancelled, std::move(so), {}});
}

void orderManager::cancelledResting(const sandboxOrder& so) {
  logFormatted(FMT_COMPILE("sandbox: order {} cancelled (resting)"), LogText{so.id});
  untrack(so);
}

std::chrono::milliseconds orderManager::drawFillDelay() const {
  // Both ends are clamped before the subtraction, which bounds the range. The upper end is
  // exclusive: 100 and 300 draw from 100 to 299. Equal or reversed ends give a range of 1, so the
  // delay is the lower end itself.
  const std::int64_t lo =
      std::clamp<std::int64_t>(cfg.FillDelayMinMs, -kLongestFillDelayMs, kLongestFillDelayMs);
  const std::int64_t hi =
      std::clamp<std::int64_t>(cfg.FillDelayMaxMs, -kLongestFillDelayMs, kLongestFillDelayMs);
  const std::int64_t fillRange = std::max<std::int64_t>(hi - lo, 1);
  return std::chrono::milliseconds(
      lo + static_cast<std::int64_t>(random_.below(static_cast<std::uint64_t>(fillRange))));
}

void orderManager::startFill(RunContext& ctx, std::string_view baseTopic, OrderPayload p,
                             std::shared_ptr<sandboxOrder> so) {
  const auto delay = drawFillDelay();
  // A zero delay with nothing else there is over at once: the order fills now, and a task is
  // started only for what has to wait.
  if (delay.count() > 0 || so->cancelCh.isOpen() || ctx.cancelled()) {
    spawnTask(ctx, "order fill",
              fillOrder(ctx, std::string(baseTopic), std::move(p), std::move(so), delay));
    return;
  }
  Execution e = fixExecution(p, *so);
  if (e.partialQty > 0) {
    spawnTask(ctx, "order fill",
              execute(ctx, std::string(baseTopic), std::move(p), std::move(so), e));
    return;
  }
  Result<Envelope> filled = buildUpdate(cfg.Name, baseTopic, e.cur, "filled", e.cur.Qty);
  fillNotification fill{std::move(p.Side), e.cur.Qty, e.price, so->maker};
  if (!enterFill(fill)) {
    untrack(*so);
    return;
  }
  if (!sendFinalNow(ctx, filled, *so, FinalStatus::Filled)) {
    waitInLine(
        ctx, PendingUpdate{std::move(*filled), AfterSend::Filled, std::move(so), std::move(fill)});
    return;
  }
  if (fillCh == nullptr || fillCh->tryPush(fill)) {
    finished(*so, 0, fill.Qty);
    return;
  }
  // The update is out; its report waits in the line for room on the fill queue.
  waitInLine(ctx, PendingUpdate{std::nullopt, AfterSend::Filled, std::move(so), std::move(fill)});
}

orderManager::Execution orderManager::fixExecution(const OrderPayload& p,
                                                   const sandboxOrder& so) const {
  // Price and quantity are fixed from here on; later reprices and resizes do not count.
  const double limit = so.price.load();
  const double curQty = so.qty.load();
  Execution e{withQuantity(p, curQty), limit, 0, limit};
  if (random_.uniform() < cfg.PartialFillProb) {
    // The piece is 30% to 70% of the quantity: with 2 and a draw of 0.5 it is 0.5 * 2 = 1.
    // Rounding can turn a tiny piece into 0 or the whole, as with a quantity of 0.01, and then the
    // order fills in one go.
    const double partialQty = roundSize((0.4 * random_.uniform() + 0.3) * curQty);
    if (partialQty > 0 && partialQty < curQty) e.partialQty = partialQty;
  }
  // A limit order fills at its limit; a market order as the slippage has it.
  if (limit <= 0) {
    const MarketFillPrices prices = pricer_.prices(p.Side, curQty, e.partialQty);
    e.partialPrice = prices.first;
    e.price = prices.rest;
  }
  e.cur.Price = e.price;
  return e;
}

asio::awaitable<void> orderManager::fillOrder(RunContext& ctx, std::string baseTopic,
                                              OrderPayload p, std::shared_ptr<sandboxOrder> so,
                                              std::chrono::milliseconds delay) {
  // g++ 12 miscompiles a co_await inside a condition: the result is taken first.
  const Wake delayed =
      co_await waitTimerOrCancel(ctx, clock_, random_, so->cancelCh, clock_.now() + delay);
  switch (delayed) {
    case Wake::Stopped:
      untrack(*so);
      co_return;
    case Wake::Cancelled: {
      const double q = so->qty.load();
      co_await sendFinal(ctx, buildUpdate(cfg.Name, baseTopic, withQuantity(p, q), "cancelled", q),
                         *so, FinalStatus::Cancelled);
      logLine("sandbox: order " + logValue(p.OrderID) + " cancelled (fill delay)");
      untrack(*so);
      co_return;
    }
    case Wake::TimeUp:
      break;
  }
  // Read only now, after the delay, so a reprice or resize made while waiting still counts.
  const Execution e = fixExecution(p, *so);
  co_await execute(ctx, std::move(baseTopic), std::move(p), std::move(so), e);
}

asio::awaitable<void> orderManager::execute(RunContext& ctx, std::string baseTopic, OrderPayload p,
                                            std::shared_ptr<sandboxOrder> so, Execution e) {
  const double curQty = e.cur.Qty;
  double filledSoFar = 0;
  if (e.partialQty > 0) {
    OrderPayload piece = e.cur;
    piece.Price = e.partialPrice;
    fillNotification partialFill{p.Side, e.partialQty, e.partialPrice, so->maker};
    if (!enterFill(partialFill)) {
      untrack(*so);
      co_return;
    }
    co_await sendLifecycle(ctx, buildUpdate(cfg.Name, baseTopic, piece, "partial", e.partialQty));
    co_await notifyFill(ctx, std::move(partialFill));
    const auto pause = std::chrono::milliseconds(100 + random_.below(200));
    const Wake paused =
        co_await waitTimerOrCancel(ctx, clock_, random_, so->cancelCh, clock_.now() + pause);
    switch (paused) {
      case Wake::Stopped:
        untrack(*so);
        co_return;
      case Wake::Cancelled:
        co_await sendFinal(
            ctx, buildUpdate(cfg.Name, baseTopic, piece, "cancelled", curQty - e.partialQty), *so,
            FinalStatus::Cancelled);
        logLine("sandbox: order " + logValue(p.OrderID) + " partially filled then cancelled");
        untrack(*so);
        co_return;
      case Wake::TimeUp:
        filledSoFar = e.partialQty;
        break;
    }
  }
  const double remainingQty = curQty - filledSoFar;
  fillNotification fill{p.Side, remainingQty, e.price, so->maker};
  if (!enterFill(fill)) {
    untrack(*so);
    co_return;
  }
  co_await sendFinal(ctx, buildUpdate(cfg.Name, baseTopic, e.cur, "filled", remainingQty), *so,
                     FinalStatus::Filled);
  co_await notifyFill(ctx, std::move(fill));
  finished(*so, filledSoFar, remainingQty);
}

void orderManager::finished(const sandboxOrder& so, double filledSoFar, double remaining) {
  logFormatted(FMT_COMPILE("sandbox: order {} filled (partial={} remaining={})"), LogText{so.id},
               Fixed{filledSoFar, 4}, Fixed{remaining, 4});
  untrack(so);
}

}  // namespace sandbox
