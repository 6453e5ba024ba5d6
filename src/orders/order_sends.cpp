#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orders/order_manager.h"

namespace sandbox {

namespace asio = boost::asio;

// An update takes a free slot on the outbound queue only while nothing of its account waits in
// the line; otherwise it joins the line, so the account's updates leave in the order they were
// made.
bool orderManager::sendLifecycleNow(const RunContext& ctx, Result<Envelope>& env) {
  if (!sendable(env)) return true;
  return !ctx.cancelled() && waiting_.idle() && send.tryPush(std::move(*env));
}

asio::awaitable<bool> orderManager::sendLifecycle(RunContext& ctx, Result<Envelope> env) {
  if (!sendable(env) || ctx.cancelled()) co_return false;
  if (sendLifecycleNow(ctx, env)) co_return true;
  co_return co_await waiting_.sendInTurn(std::move(*env));
}

void orderManager::waitInLine(const RunContext& ctx, PendingUpdate update) {
  // Once the run is cancelled nothing more goes out, and the line's sender may have ended.
  if (ctx.cancelled()) {
    afterSend(ctx, std::move(update), false);
    return;
  }
  waiting_.add(std::move(update));
}

asio::awaitable<void> orderManager::sendInOrder(RunContext& ctx) {
  for (;;) {
    PendingUpdate update;
    if (!waiting_.tryTake(update)) {
      if (ctx.cancelled()) co_return;
      co_await waiting_.asyncWaitAdded(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    bool out = false;
    if (update.env && !ctx.cancelled()) {
      out = send.tryPush(std::move(*update.env));
      if (!out) out = co_await send.push(ctx, std::move(*update.env));
    }
    // A fill's report follows its update, as it does for an order with a task of its own; the
    // line waits for room on the fill queue too.
    if (update.then == AfterSend::Filled && fillCh != nullptr && !ctx.cancelled() &&
        !fillCh->tryPush(update.fill)) {
      co_await fillCh->push(ctx, update.fill);
    }
    waiting_.sent(update, out);
    afterSend(ctx, std::move(update), out);
  }
}

asio::awaitable<void> orderManager::stopSending(RunContext& ctx) {
  co_await ctx.asyncWaitCancelled(asio::as_tuple(asio::use_awaitable));
  waiting_.stop();
}

void orderManager::afterSend(const RunContext& ctx, PendingUpdate update, bool out) {
  switch (update.then) {
    case AfterSend::Resume:  // the line wakes the task
      return;
    case AfterSend::Rest:
      afterOpen(ctx, std::move(update.so));
      return;
    case AfterSend::Cancelled:
      if (out) serviceMetrics().orderEnded(FinalStatus::Cancelled, update.so->arrived);
      cancelledResting(*update.so);
      return;
    case AfterSend::Filled:
      // An update that went out before it waited was counted then.
      if (out) serviceMetrics().orderEnded(FinalStatus::Filled, update.so->arrived);
      finished(*update.so, 0, update.fill.Qty);
      return;
  }
}

bool orderManager::enterFill(const fillNotification& f) {
  return ledger_ == nullptr || ledger_->enter(f);
}

asio::awaitable<void> orderManager::sendFinal(RunContext& ctx, Result<Envelope> env,
                                              const sandboxOrder& so, FinalStatus status) {
  const bool sent = co_await sendLifecycle(ctx, std::move(env));
  if (sent) serviceMetrics().orderEnded(status, so.arrived);
}

bool orderManager::sendFinalNow(const RunContext& ctx, Result<Envelope>& env,
                                const sandboxOrder& so, FinalStatus status) {
  if (!sendLifecycleNow(ctx, env)) return false;
  serviceMetrics().orderEnded(status, so.arrived);
  return true;
}

asio::awaitable<void> orderManager::notifyFill(RunContext& ctx, fillNotification f) {
  if (fillCh != nullptr) co_await fillCh->push(ctx, std::move(f));
}

}  // namespace sandbox
