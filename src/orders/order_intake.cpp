#include "async/task.h"
#include "base/log.h"
#include "orders/order_manager.h"

namespace sandbox {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNotTrackedMaybeFilled =
    "order not tracked — may have filled or service restarted";
constexpr std::string_view kNotTracked = "order not tracked";

std::string withoutSuffix(std::string_view topic, std::string_view suffix) {
  if (topic.ends_with(suffix)) topic.remove_suffix(suffix.size());
  return std::string(topic);
}

// An update larger than the hub takes is not sent: the hub would drop the link, and with it
// the updates of other orders on the way. The line says so.
bool travels(const Envelope& env) {
  if (fitsHubMessage(env)) return true;
  logLine("sandbox: order envelope on " + logValue(env.Topic) +
          " not sent: larger than the hub takes");
  return false;
}

}  // namespace

orderManager::orderManager(const Config& config, EnvelopeQueue& outbound, FillQueue* fills,
                           MarketPrice& price, const Positions& netPositions, Clock& clock,
                           RandomSource& random, const asio::any_io_executor& executor)
    : cfg(config),
      send(outbound),
      fillCh(fills),
      mktPrice(price),
      positions(netPositions),
      clock_(clock),
      random_(random),
      executor_(executor),
      resting_(clock, executor, price) {}

orderManager::~orderManager() = default;

asio::awaitable<void> orderManager::run(RunContext& ctx, OrderQueue& orders) {
  spawnTask(
      ctx, "resting book",
      resting_.run(
          ctx,
          [this, &ctx](std::shared_ptr<sandboxOrder> so, std::unique_ptr<RestingState> state,
                       double market) { triggered(ctx, std::move(so), std::move(state), market); },
          [this](const std::shared_ptr<sandboxOrder>& so, std::unique_ptr<RestingState> state) {
            untrack(state->p.OrderID, *so);
          }));
  for (;;) {
    std::optional<OrderCommand> command = co_await orders.pop(ctx);
    if (!command) co_return;
    co_await handle(ctx, std::move(*command));
  }
}

asio::awaitable<void> orderManager::handle(RunContext& ctx, OrderCommand command) {
  const std::string& topic = command.topic;
  // The topic says what the command is, never the payload's status.
  if (topic.ends_with(".cancel") || topic.starts_with("expiry.")) {
    co_await cancelOrExpire(ctx, topic, command.payload, command.bytes);
  } else if (topic.ends_with(".reprice")) {
    co_await change(ctx, topic, std::move(command.payload), true, command.bytes);
  } else if (topic.ends_with(".resize")) {
    co_await change(ctx, topic, std::move(command.payload), false, command.bytes);
  } else {
    co_await placeOrder(ctx, topic, std::move(command.payload), command.bytes);
  }
}

asio::awaitable<void> orderManager::cancelOrExpire(RunContext& ctx, const std::string& topic,
                                                   const OrderPayload& p, std::size_t bytes) {
  std::string_view action = "cancel";
  std::string base = withoutSuffix(topic, ".cancel");
  if (topic.starts_with("expiry.")) {
    // An expiry notice is answered on the order's own topic.
    action = "expiry";
    base = "order." + topic.substr(std::string_view("expiry.").size());
  }
  if (const std::string refusal = checkCommandSize(bytes); !refusal.empty()) {
    co_await sendLifecycle(ctx, buildException(cfg, base, p, action, refusal));
    co_return;
  }
  const auto it = active.find(p.OrderID);
  if (it == active.end()) {
    co_await sendLifecycle(ctx, buildException(cfg, base, p, action, kNotTrackedMaybeFilled));
    co_return;
  }
  // The order's own task answers; a second cancel of the same order does nothing.
  sandboxOrder& so = *it->second;
  if (so.cancelCh.isOpen()) co_return;
  so.cancelCh.open();
  if (so.resting) cancelResting(ctx, it->second, resting_.remove(so));
}

asio::awaitable<void> orderManager::change(RunContext& ctx, const std::string& topic,
                                           OrderPayload p, bool reprice, std::size_t bytes) {
  const std::string_view action = reprice ? "reprice" : "resize";
  const std::string base = withoutSuffix(topic, reprice ? ".reprice" : ".resize");
  if (const std::string refusal = checkCommandSize(bytes); !refusal.empty()) {
    co_await sendLifecycle(ctx, buildException(cfg, base, std::move(p), action, refusal));
    co_return;
  }
  const std::optional<double> value = floatFromMeta(p.Meta, reprice ? "new_price" : "new_qty");
  if (!value || !(*value > 0)) {
    const std::string_view message =
        reprice ? "meta.new_price missing or invalid" : "meta.new_qty missing or invalid";
    co_await sendLifecycle(ctx, buildException(cfg, base, std::move(p), action, message));
    co_return;
  }
  if (*value > (reprice ? kMaxOrderPrice : kMaxOrderQty)) {
    const std::string_view message = reprice ? kNewPriceOutOfRange : kNewQtyOutOfRange;
    co_await sendLifecycle(ctx, buildException(cfg, base, std::move(p), action, message));
    co_return;
  }
  const auto it = active.find(p.OrderID);
  if (it == active.end()) {
    co_await sendLifecycle(ctx, buildException(cfg, base, std::move(p), action, kNotTracked));
    co_return;
  }
  sandboxOrder& so = *it->second;
  if (reprice) {
    so.price.store(*value);
    if (so.resting) resting_.reprice(so);
    p.Price = *value;
  } else {
    so.qty.store(*value);
    p.Qty = *value;
  }
  // The "open" reply shows the quantity of the command's payload.
  const double quantity = p.Qty;
  co_await sendLifecycle(ctx, buildUpdate(cfg, base, std::move(p), "open", quantity));
}

asio::awaitable<void> orderManager::placeOrder(RunContext& ctx, const std::string& topic,
                                               OrderPayload p, std::size_t bytes) {
  // Only new orders are placed (the service's own updates never get here: the link drops them).
  if (p.Status != "new") co_return;
  if (const std::string refusal = checkCommandSize(bytes); !refusal.empty()) {
    co_await sendLifecycle(ctx, buildException(cfg, topic, std::move(p), "place", refusal));
    co_return;
  }
  if (const std::string_view refusal = checkOrderNumbers(p); !refusal.empty()) {
    co_await sendLifecycle(ctx, buildException(cfg, topic, std::move(p), "place", refusal));
    co_return;
  }
  if (const std::string refusal = checkReduceOnly(positions, p); !refusal.empty()) {
    co_await sendLifecycle(ctx, buildException(cfg, topic, std::move(p), "place", refusal));
    co_return;
  }
  const auto [entry, added] = active.try_emplace(p.OrderID);
  if (!added) {
    logLine("sandbox: duplicate new for order " + logValue(p.OrderID) + " — ignoring");
    co_return;
  }
  auto so = std::make_shared<sandboxOrder>(executor_, p.Price, p.Qty);
  entry->second = so;
  processOrder(ctx, topic, std::move(p), std::move(so));
}

void orderManager::untrack(const std::string& id, const sandboxOrder& so) {
  // Only this order's own entry goes.
  if (const auto it = active.find(id); it != active.end() && it->second.get() == &so) {
    active.erase(it);
  }
}

asio::awaitable<bool> orderManager::sendLifecycle(RunContext& ctx, Result<Envelope> env) {
  if (!env) {
    logLine("sandbox: order envelope: " + env.error().text);
    co_return false;
  }
  if (!travels(*env)) co_return false;
  co_return co_await sendOrderEnv(ctx, send, std::move(*env));
}

bool orderManager::sendLifecycleNow(const RunContext& ctx, Result<Envelope>& env) {
  if (!env) {
    logLine("sandbox: order envelope: " + env.error().text);
    return true;
  }
  if (!travels(*env)) return true;
  return !ctx.cancelled() && send.tryPush(std::move(*env));
}

asio::awaitable<void> orderManager::notifyFill(RunContext& ctx, fillNotification f) {
  if (fillCh != nullptr) co_await fillCh->push(ctx, std::move(f));
}

}  // namespace sandbox
