#include "orders/resting_book.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "async/task.h"

#include <iterator>

namespace sandbox {

namespace asio = boost::asio;

RestingBook::RestingBook(Clock& clock, const asio::any_io_executor& executor,
                         const MarketPrice& mktPrice)
    : mktPrice_(mktPrice), timer_(clock, executor) {}

void RestingBook::add(const std::shared_ptr<sandboxOrder>& order,
                      std::unique_ptr<RestingState> state) {
  RestingSide* side = &neverTriggers_;
  if (state->p.side() == "buy" || state->p.side() == "sell") {
    // Poll instants are kept to whole milliseconds, so orders placed within the same
    // millisecond share their polls.
    const auto first =
        std::chrono::ceil<std::chrono::milliseconds>(timer_.clock().now() + kPollPeriod);
    Instant& instant = instants_[first];
    side = state->p.side() == "buy" ? &instant.buys : &instant.sells;
    if (first < timer_.expiry()) timer_.expiresAt(first);
  }
  state->side = side;
  state->position = side->emplace(order->price.load(), order);
  order->resting = std::move(state);
  ++size_;
}

bool RestingBook::crosses(std::string_view side, double limit, double market) {
  if (side == "buy") return limit >= market;
  return side == "sell" && limit <= market;
}

void RestingBook::takeOut(sandboxOrder& order) {
  order.resting->side->erase(order.resting->position);
  order.resting->side = nullptr;
  --size_;
}

std::unique_ptr<RestingState> RestingBook::remove(sandboxOrder& order) {
  // An instant left empty is dropped at its next poll.
  takeOut(order);
  return std::move(order.resting);
}

void RestingBook::reprice(sandboxOrder& order) {
  RestingState& state = *order.resting;
  auto node = state.side->extract(state.position);
  node.key() = order.price.load();
  state.position = state.side->insert(std::move(node));
}

void RestingBook::poll(Instants::iterator due, const Triggered& triggered) {
  const double market = mktPrice_.load();
  const auto trigger = [&](RestingSide::iterator it) {
    std::shared_ptr<sandboxOrder> order = it->second;
    takeOut(*order);
    triggered(order, std::move(order->resting), market);
  };
  // The highest buys and the lowest sells cross first.
  RestingSide& buys = due->second.buys;
  while (!buys.empty() && crosses("buy", std::prev(buys.end())->first, market)) {
    trigger(std::prev(buys.end()));
  }
  RestingSide& sells = due->second.sells;
  while (!sells.empty() && crosses("sell", sells.begin()->first, market)) trigger(sells.begin());
  moveOn(due);
}

void RestingBook::moveOn(Instants::iterator due) {
  if (due->second.buys.empty() && due->second.sells.empty()) {
    instants_.erase(due);
    return;
  }
  // Polls missed while the io thread was busy are dropped, not made up.
  const auto now = timer_.clock().now();
  auto next = due->first + kPollPeriod;
  if (next <= now) next += ((now - next) / kPollPeriod + 1) * kPollPeriod;
  auto node = instants_.extract(due);
  node.key() = next;
  const auto existing = instants_.find(next);
  if (existing == instants_.end()) {
    instants_.insert(std::move(node));
    return;
  }
  // Another instant polls at the same time from now on: the smaller one's orders join the
  // larger one, so each merge costs the orders of the smaller.
  Instant& moved = node.mapped();
  Instant& waiting = existing->second;
  const auto size = [](const Instant& i) { return i.buys.size() + i.sells.size(); };
  if (size(moved) >= size(waiting)) {
    join(waiting, moved);
    instants_.erase(existing);
    instants_.insert(std::move(node));
  } else {
    join(moved, waiting);
  }
}

void RestingBook::join(Instant& from, Instant& into) {
  for (auto& [limit, order] : from.buys) order->resting->side = &into.buys;
  for (auto& [limit, order] : from.sells) order->resting->side = &into.sells;
  into.buys.merge(from.buys);
  into.sells.merge(from.sells);
}

void RestingBook::rearm() {
  timer_.expiresAt(instants_.empty() ? Clock::time_point::max() : instants_.begin()->first);
}

asio::awaitable<void> RestingBook::stopOnCancel(RunContext& run) {
  co_await run.asyncWaitCancelled(asio::as_tuple(asio::use_awaitable));
  timer_.expiresAt(Clock::time_point::min());
}

asio::awaitable<void> RestingBook::run(RunContext& run, Triggered triggered, Stopped stopped) {
  // The polls wait on the timer alone, the cheapest wait there is; the end of the run reaches
  // them by moving the timer into the past.
  spawnTask(run, "resting book stop", stopOnCancel(run));
  while (!run.cancelled()) {
    rearm();
    co_await timer_.asyncWait(asio::as_tuple(asio::use_awaitable));
    if (run.cancelled()) break;
    const auto now = timer_.clock().now();
    while (!instants_.empty() && instants_.begin()->first <= now) {
      poll(instants_.begin(), triggered);
    }
  }
  const auto stopAll = [&](RestingSide& side) {
    for (auto& [limit, order] : side) stopped(order, std::move(order->resting));
    side.clear();
  };
  stopAll(neverTriggers_);
  for (auto& [when, instant] : instants_) {
    stopAll(instant.buys);
    stopAll(instant.sells);
  }
  instants_.clear();
  size_ = 0;
}

}  // namespace sandbox
