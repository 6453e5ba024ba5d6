/*
 * Applies an account's order commands in turn: cancels and new orders take effect without a wait,
 * while reprices, resizes and refusals may suspend on sending their reply. The loop takes a
 * command, the synchronous part deals with it or hands back a refusal as a value, and the loop
 * then sends that refusal or starts the change. The duplicate check, the open-order limits and the
 * margin sum all read the table of tracked orders, whose byte total moves with each insert and
 * erase.
 */
#include "async/task.h"
#include "base/log.h"
#include "orders/order_manager.h"

namespace sandbox {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNotTrackedMaybeFilled =
    "order not tracked — may have filled or service restarted";
constexpr std::string_view kNotTracked = "order not tracked";

}  // namespace

// Config, queue, price, positions, clock and random source are kept by reference, so they must
// outlive the manager. Without a margin account, marginRefusal passes an order even with leverage
// on.
orderManager::orderManager(const Config& config, EnvelopeQueue& outbound, FillQueue* fills,
                           MarketPrice& price, const Positions& netPositions, Clock& clock,
                           RandomSource& random, const asio::any_io_executor& executor,
                           const LastBook* book, const MarginAccount* margin, FillLedger* ledger)
    : cfg(config),
      send(outbound),
      fillCh(fills),
      mktPrice(price),
      positions(netPositions),
      clock_(clock),
      random_(random),
      executor_(executor),
      resting_(clock, executor, price),
      waiting_(executor),
      pricer_(config, price, book),
      margin_(margin),
      ledger_(ledger) {}

orderManager::~orderManager() = default;

asio::awaitable<void> orderManager::run(RunContext& ctx, OrderQueue& orders) {
  spawnTask(ctx, "order sends", sendInOrder(ctx));
  // sendInOrder looks at the cancel only between its waits for an added update, so a second task
  // waits for the cancel and stops the line.
  spawnTask(ctx, "order sends stop", stopSending(ctx));
  // Both callbacks hold plain references to the manager and the run context, which must therefore
  // outlive this task.
  spawnTask(ctx, "resting book",
            resting_.run(
                ctx,
                [this, &ctx](std::shared_ptr<sandboxOrder> so, double market) {
                  triggered(ctx, std::move(so), market);
                },
                [this](const std::shared_ptr<sandboxOrder>& so) { untrack(*so); }));
  for (;;) {
    // A command already queued is taken without a wait, and most are applied without one: no
    // coroutine is started for them.
    OrderCommand command;
    if (!orders.tryPop(command)) {
      std::optional<OrderCommand> next = co_await orders.pop(ctx);
      if (!next) co_return;
      command = std::move(*next);
    }
    const CommandTarget target = targetOf(command.topic);
    // Dropped before the size check and without a reply.
    if (!asksSomething(target.kind, command.payload)) continue;
    std::optional<Refusal> refusal = applyNow(ctx, target, command);
    if (refusal) {
      co_await refuse(ctx, target, std::move(command.payload), refusal->reason, refusal->message);
    } else if (target.kind == CommandKind::Reprice || target.kind == CommandKind::Resize) {
      // Awaited here, so no later command, a cancel included, is applied while the reply waits for
      // room.
      co_await change(ctx, target, std::move(command.payload));
    }
  }
}

std::optional<orderManager::Refusal> orderManager::applyNow(RunContext& ctx,
                                                            const CommandTarget& target,
                                                            OrderCommand& command) {
  // Checked before the kind, so an oversized cancel is refused too and its order stays open.
  if (std::string refusal = checkCommandSize(command.bytes); !refusal.empty()) {
    return Refusal{RefusalReason::TooLarge, std::move(refusal)};
  }
  switch (target.kind) {
    case CommandKind::Cancel:
    case CommandKind::Expiry:
      return cancelNow(ctx, command.payload);
    case CommandKind::Reprice:
    case CommandKind::Resize:
      break;
    case CommandKind::Place:
      return placeNow(ctx, target, command);
  }
  return std::nullopt;
}

asio::awaitable<void> orderManager::refuse(RunContext& ctx, const CommandTarget& target,
                                           OrderPayload p, RefusalReason reason,
                                           std::string_view message) {
  // Counted before the send, so a refusal counts even when its update is dropped at the end of the
  // run.
  serviceMetrics().exceptions.add(reason);
  co_await sendLifecycle(
      ctx, buildException(cfg.Name, target.baseTopic, std::move(p), target.action, message));
}

std::optional<orderManager::Refusal> orderManager::cancelNow(RunContext& ctx,
                                                             const OrderPayload& p) {
  const std::shared_ptr<sandboxOrder>* found = active.find(p.OrderID);
  if (found == nullptr) {
    return Refusal{RefusalReason::NotTracked, std::string(kNotTrackedMaybeFilled)};
  }
  // The order's own task answers; a second cancel of the same order does nothing.
  sandboxOrder& so = **found;
  // The order stays in the table until its end is dealt with, so a repeated cancel can still find
  // it here; it gets no reply of its own.
  if (so.cancelCh.isOpen()) return std::nullopt;
  so.cancelCh.open();
  if (so.rests()) cancelResting(ctx, resting_.remove(so));
  return std::nullopt;
}

asio::awaitable<void> orderManager::change(RunContext& ctx, const CommandTarget& target,
                                           OrderPayload p) {
  const bool reprice = target.kind == CommandKind::Reprice;
  const std::optional<double> value = floatFromMeta(p.Meta, reprice ? "new_price" : "new_qty");
  // Written as a negated comparison so that NaN is refused along with 0 and negatives. A value
  // sent as the string "5" arrives here as nullopt.
  if (!value || !(*value > 0)) {
    const std::string_view message =
        reprice ? "meta.new_price missing or invalid" : "meta.new_qty missing or invalid";
    co_await refuse(ctx, target, std::move(p), RefusalReason::Invalid, message);
    co_return;
  }
  if (*value > (reprice ? kMaxOrderPrice : kMaxOrderQty)) {
    co_await refuse(ctx, target, std::move(p), RefusalReason::Invalid,
                    reprice ? kNewPriceOutOfRange : kNewQtyOutOfRange);
    co_return;
  }
  const std::shared_ptr<sandboxOrder>* found = active.find(p.OrderID);
  if (found == nullptr) {
    co_await refuse(ctx, target, std::move(p), RefusalReason::NotTracked, kNotTracked);
    co_return;
  }
  // This reference holds only up to the next wait, during which the order may end and be freed;
  // nothing below uses it after one.
  sandboxOrder& so = **found;
  // The order's old need is left out, so it is not counted twice: 2 at 100 repriced to 110 is
  // checked as 2 at 110 beside the other orders.
  const std::string refusal = marginRefusal(so.buy, so.reduceOnly, reprice ? so.qty.load() : *value,
                                            reprice ? *value : so.price.load(), &so);
  if (!refusal.empty()) {
    co_await refuse(ctx, target, std::move(p), RefusalReason::Margin, refusal);
    co_return;
  }
  if (reprice) {
    // Stored first, because the book is handed only the order and has no other source for the new
    // price.
    so.price.store(*value);
    if (so.rests()) {
      resting_.reprice(so);
      so.crossed = RestingBook::crosses(so.resting->p.side(), *value, mktPrice.load());
    }
    p.Price = *value;
  } else {
    so.qty.store(*value);
    p.Qty = *value;
  }
  // The "open" reply shows the quantity of the command's payload.
  const double quantity = p.Qty;
  // The quantity is read beforehand because the payload is moved in the same call, and the order
  // in which arguments are evaluated is not fixed.
  co_await sendLifecycle(ctx,
                         buildUpdate(cfg.Name, target.baseTopic, std::move(p), "open", quantity));
}

std::optional<orderManager::Refusal> orderManager::placeNow(RunContext& ctx,
                                                            const CommandTarget& target,
                                                            OrderCommand& command) {
  OrderPayload& p = command.payload;
  if (const std::string_view refusal = checkOrderNumbers(p); !refusal.empty()) {
    return Refusal{RefusalReason::Invalid, std::string(refusal)};
  }
  if (std::string refusal = checkReduceOnly(positions, p); !refusal.empty()) {
    return Refusal{RefusalReason::ReduceOnly, std::move(refusal)};
  }
  // The table's insert requires an id it does not hold yet. An id becomes free again once its
  // order is untracked.
  if (active.contains(p.OrderID)) {
    logLine("sandbox: duplicate new for order " + logValue(p.OrderID) + " — ignoring");
    return std::nullopt;
  }
  // The account's open orders are bounded, in number and in size, so no flood of orders can
  // take the service's memory.
  if (active.size() >= kMaxOpenOrders || activeBytes_ + command.bytes > kMaxOpenOrderBytes) {
    return Refusal{RefusalReason::OpenOrderLimit, std::string(kTooManyOpenOrders)};
  }
  const bool buy = p.Side != "sell";  // as the position counts it
  // The new order is not in the table yet, so it counts once, as the need being checked, and there
  // is no order to leave out.
  if (std::string refusal = marginRefusal(buy, p.ReduceOnly, p.Qty, p.Price, nullptr);
      !refusal.empty()) {
    return Refusal{RefusalReason::Margin, std::move(refusal)};
  }
  auto so = std::make_shared<sandboxOrder>(p.OrderID, p.Price, p.Qty, command.bytes);
  so->buy = buy;
  so->reduceOnly = p.ReduceOnly;
  so->arrived = command.arrived;
  activeBytes_ += command.bytes;
  // Tracked before processOrder, which may carry the order on without a wait; untrack must find
  // the entry and its bytes already counted.
  active.insert(so);
  processOrder(ctx, target.baseTopic, std::move(p), std::move(so));
  return std::nullopt;
}

std::string orderManager::marginRefusal(bool buy, bool reduceOnly, double qty, double price,
                                        const sandboxOrder* changed) const {
  if (cfg.Leverage <= 0 || margin_ == nullptr || reduceOnly) return {};
  const double market = mktPrice.load();
  const auto it = positions.find(cfg.Symbol);
  const double position = it != positions.end() ? it->second : 0;
  // With the market at 100, an order of 2 without a price counts as 2 at 100, and one at 95 as 2
  // at 95. Each is set against the same whole position.
  const auto need = [&](bool orderBuy, double orderQty, double orderPrice) {
    return orderMargin(orderBuy, orderQty, orderPrice > 0 ? orderPrice : market, position,
                       cfg.Leverage);
  };
  double openOrders = 0;
  for (const std::shared_ptr<sandboxOrder>& order : active) {
    if (order.get() == changed || order->reduceOnly) continue;
    openOrders += need(order->buy, order->qty.load(), order->price.load());
  }
  return checkMargin(*margin_, openOrders, need(buy, qty, price));
}

std::shared_ptr<const std::string> orderManager::sharedTopic(std::string_view baseTopic) {
  // Only the last topic is kept: A, A, B, A makes three strings. Replacing it leaves the earlier
  // orders' shared copies intact.
  if (!lastTopic_ || *lastTopic_ != baseTopic) {
    lastTopic_ = std::make_shared<const std::string>(baseTopic);
  }
  return lastTopic_;
}

void orderManager::untrack(const sandboxOrder& so) {
  // Read before the erase, which may free the order. Subtracting only on a real erase keeps a
  // repeated call from wrapping the unsigned total.
  const std::uint32_t bytes = so.bytes;
  if (active.erase(so)) activeBytes_ -= bytes;
}

}  // namespace sandbox
