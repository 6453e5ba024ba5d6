#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "async/one_shot_event.h"
#include "async/ring_buffer.h"
#include "async/run_context.h"
#include "async/wait_any.h"
#include "async/wait_list.h"

namespace sandbox {

// A bounded queue between tasks of the io thread. A waiting put or take sleeps in a wait list:
// waking it is a cancel, which is always safe, so a wait can be one branch of a parallel group
// without ever losing an item (an item is only taken by the task that returns it). Each item
// taken wakes one waiting putter, however many wait. Capacity 0 hands an item over only to a
// taker that is already waiting. A queue of items that have a size (a `queuedBytes(item)`
// found by lookup) may also bound their sizes together: an item that would go beyond the
// budget finds no room, unless the queue is empty.
template <typename T>
class BoundedQueue {
 public:
  BoundedQueue(const boost::asio::any_io_executor& executor, std::size_t capacity,
               std::size_t byteBudget = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity),
        byteBudget_(byteBudget),
        itemAdded_(executor),
        itemTaken_(executor),
        itemTakenAhead_(executor) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }

  // Puts the item when there is room at this moment.
  bool tryPush(T&& item) {
    if (items_.size() >= std::max(capacity_, takersWaiting_)) return false;
    const std::size_t size = sizeOf(item);
    if (!items_.empty() && size > byteBudget_ - std::min(bytes_, byteBudget_)) return false;
    bytes_ += size;
    items_.push_back(std::move(item));
    if (takersWaiting_ > 0) itemAdded_.wakeAll();
    return true;
  }
  bool tryPush(const T& item) { return tryPush(T(item)); }

  // Puts an item back at the head, whatever the capacity: it is the next one taken.
  void giveBack(T&& item) {
    bytes_ += sizeOf(item);
    items_.push_front(std::move(item));
    if (takersWaiting_ > 0) itemAdded_.wakeAll();
  }

  bool tryPop(T& out) {
    if (items_.empty()) return false;
    out = items_.pop_front();
    bytes_ -= sizeOf(out);
    wakeOnePutter();
    return true;
  }

  // Takes the next item, waiting for one; nullopt when none is there once the run is
  // cancelled or the stop event (when given) is open. An item already handed over (to a
  // waiting taker of a queue without room) is still taken.
  boost::asio::awaitable<std::optional<T>> pop(RunContext& run, OneShotEvent* stop = nullptr) {
    for (;;) {
      T item;
      if (tryPop(item)) co_return std::optional<T>(std::move(item));
      if (run.cancelled() || (stop != nullptr && stop->isOpen())) co_return std::nullopt;
      enterWaiting();
      co_await waitFor(itemAdded_, run, stop);
      leaveWaiting();
    }
  }

  // Puts the item, waiting for room; false (the item dropped) once the run is cancelled or the
  // stop event (when given) is open.
  boost::asio::awaitable<bool> push(RunContext& run, T item, OneShotEvent* stop = nullptr) {
    return putWaiting(run, std::move(item), stop, itemTaken_);
  }

  // Like push, but an item that was not put stays with the caller.
  boost::asio::awaitable<bool> pushOrKeep(RunContext& run, T& item, OneShotEvent* stop) {
    return putOrKeep(run, item, stop, itemTaken_);
  }

  // Like push, but a slot freed while it waits goes to it before any ordinary putter: for a
  // producer whose one item must keep pace with the items of many others.
  boost::asio::awaitable<bool> pushAhead(RunContext& run, T item) {
    return putWaiting(run, std::move(item), nullptr, itemTakenAhead_);
  }

  // For a task that waits on several sources at once: between enterWaiting and leaveWaiting it
  // counts as a waiting taker (so a queue without room hands it an item), and asyncWaitItem
  // completes when an item arrives. The item is then taken with tryPop.
  void enterWaiting() {
    ++takersWaiting_;
    // A putter of a queue without room may hand its item over now.
    wakeOnePutter();
  }
  void leaveWaiting() { --takersWaiting_; }
  template <typename Token>
  auto asyncWaitItem(Token&& token) {
    return itemAdded_.asyncWait(std::forward<Token>(token));
  }

 private:
  static std::size_t sizeOf(const T& item) {
    if constexpr (requires { queuedBytes(item); }) {
      return queuedBytes(item);
    } else {
      return 0;
    }
  }

  boost::asio::awaitable<bool> putWaiting(RunContext& run, T item, OneShotEvent* stop,
                                          WaitList& line) {
    co_return co_await putOrKeep(run, item, stop, line);
  }

  boost::asio::awaitable<bool> putOrKeep(RunContext& run, T& item, OneShotEvent* stop,
                                         WaitList& line) {
    for (;;) {
      if (run.cancelled() || (stop != nullptr && stop->isOpen())) co_return false;
      if (tryPush(std::move(item))) co_return true;
      co_await waitFor(line, run, stop);
    }
  }

  // One slot is free: one putter goes on, the others sleep on.
  void wakeOnePutter() {
    if (itemTakenAhead_.empty()) {
      itemTaken_.wakeOne();
    } else {
      itemTakenAhead_.wakeOne();
    }
  }

  static boost::asio::awaitable<void> waitFor(WaitList& condition, RunContext& run,
                                              OneShotEvent* stop) {
    namespace asio = boost::asio;
    if (stop != nullptr) {
      co_await waitAnyOrCancelled(run, condition.asyncWait(asio::deferred),
                                  stop->asyncWait(asio::deferred));
    } else {
      co_await waitAnyOrCancelled(run, condition.asyncWait(asio::deferred));
    }
  }

  std::size_t capacity_;
  std::size_t byteBudget_;
  std::size_t bytes_ = 0;
  RingBuffer<T> items_;
  std::size_t takersWaiting_ = 0;
  WaitList itemAdded_;
  WaitList itemTaken_;
  WaitList itemTakenAhead_;
};

}  // namespace sandbox
