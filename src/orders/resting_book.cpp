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

RestingBook::~RestingBook() {
  takeAllOut([](const std::shared_ptr<sandboxOrder>&) {});
}

void RestingBook::add(std::shared_ptr<sandboxOrder> order) {
  RestingSide* side = &neverTriggers_;
  const std::string_view sideName = order->resting->p.side();
  if (sideName == "buy" || sideName == "sell") {
    // Poll instants are kept to whole milliseconds, so orders placed within the same
    // millisecond share their polls.
    const auto first =
        std::chrono::ceil<std::chrono::milliseconds>(timer_.clock().now() + kPollPeriod);
    Instant& instant = instants_[first];
    side = sideName == "buy" ? &instant.buys : &instant.sells;
    if (first < timer_.expiry()) timer_.expiresAt(first);
  }
  sandboxOrder& o = *order;
  o.bookSide = side;
  o.bookLimit = o.price.load();
  side->insert(o);
  o.bookHold = std::move(order);
  ++size_;
}

bool RestingBook::crosses(std::string_view side, double limit, double market) {
  if (side == "buy") return limit >= market;
  return side == "sell" && limit <= market;
}

std::shared_ptr<sandboxOrder> RestingBook::remove(sandboxOrder& order) {
  // An instant left empty is dropped at its next poll.
  order.bookSide->erase(order.bookSide->iterator_to(order));
  order.bookSide = nullptr;
  --size_;
  return std::move(order.bookHold);
}

void RestingBook::reprice(sandboxOrder& order) {
  RestingSide& side = *order.bookSide;
  side.erase(side.iterator_to(order));
  order.bookLimit = order.price.load();
  side.insert(order);
}

void RestingBook::poll(Instants::iterator due, const Triggered& triggered) {
  const double market = mktPrice_.load();
  const auto trigger = [&](sandboxOrder& order) { triggered(remove(order), market); };
  // The highest buys and the lowest sells cross first.
  RestingSide& buys = due->second.buys;
  while (!buys.empty() && crosses("buy", buys.rbegin()->bookLimit, market)) {
    trigger(*buys.rbegin());
  }
  RestingSide& sells = due->second.sells;
  while (!sells.empty() && crosses("sell", sells.begin()->bookLimit, market)) {
    trigger(*sells.begin());
  }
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
  // In their order, each after the orders of equal limit already there.
  const auto move = [](RestingSide& fromSide, RestingSide& intoSide) {
    while (!fromSide.empty()) {
      sandboxOrder& order = *fromSide.begin();
      fromSide.erase(fromSide.begin());
      order.bookSide = &intoSide;
      intoSide.insert(order);
    }
  };
  move(from.buys, into.buys);
  move(from.sells, into.sells);
}

template <typename Leave>
void RestingBook::takeAllOut(const Leave& leave) {
  const auto takeSide = [&](RestingSide& side) {
    while (!side.empty()) leave(remove(*side.begin()));
  };
  takeSide(neverTriggers_);
  for (auto& [when, instant] : instants_) {
    takeSide(instant.buys);
    takeSide(instant.sells);
  }
  instants_.clear();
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
  takeAllOut(stopped);
}

}  // namespace sandbox
