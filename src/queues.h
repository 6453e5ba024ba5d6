#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <optional>

#include "gate.h"
#include "ring_buffer.h"
#include "run_context.h"
#include "wait_list.h"
#include "wire.h"

namespace sandbox {

// A bounded queue between tasks of the io thread. A waiting put or take sleeps in a wait list:
// waking it is a cancel, which is always safe, so a wait can be one branch of a parallel group
// without ever losing an item (an item is only taken by the task that returns it). Each item
// taken wakes one waiting putter, however many wait. Capacity 0 hands an item over only to a
// taker that is already waiting.
template <typename T>
class BoundedQueue {
 public:
  BoundedQueue(const boost::asio::any_io_executor& executor, std::size_t capacity)
      : capacity_(capacity),
        itemAdded_(executor),
        itemTaken_(executor),
        itemTakenAhead_(executor) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t size() const { return items_.size(); }

  // Puts the item when there is room at this moment.
  bool tryPush(T&& item) {
    if (items_.size() >= std::max(capacity_, takersWaiting_)) return false;
    items_.push_back(std::move(item));
    if (takersWaiting_ > 0) itemAdded_.wakeAll();
    return true;
  }
  bool tryPush(const T& item) { return tryPush(T(item)); }

  // Puts an item back at the head, whatever the capacity: it is the next one taken.
  void giveBack(T&& item) {
    items_.push_front(std::move(item));
    if (takersWaiting_ > 0) itemAdded_.wakeAll();
  }

  bool tryPop(T& out) {
    if (items_.empty()) return false;
    out = items_.pop_front();
    wakeOnePutter();
    return true;
  }

  // Takes the next item, waiting for one; nullopt when none is there once the run is
  // cancelled or the stop gate (when given) is open. An item already handed over (to a
  // waiting taker of a queue without room) is still taken.
  boost::asio::awaitable<std::optional<T>> pop(RunContext& run, Gate* stop = nullptr) {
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
  // stop gate (when given) is open.
  boost::asio::awaitable<bool> push(RunContext& run, T item, Gate* stop = nullptr) {
    return putWaiting(run, std::move(item), stop, itemTaken_);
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
  boost::asio::awaitable<bool> putWaiting(RunContext& run, T item, Gate* stop, WaitList& line) {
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

  static boost::asio::awaitable<void> waitFor(WaitList& condition, RunContext& run, Gate* stop) {
    namespace asio = boost::asio;
    using asio::experimental::make_parallel_group;
    using asio::experimental::wait_for_one;
    if (stop != nullptr) {
      co_await make_parallel_group(condition.asyncWait(asio::deferred),
                                   run.asyncWaitCancelled(asio::deferred),
                                   stop->asyncWait(asio::deferred))
          .async_wait(wait_for_one(), asio::as_tuple(asio::use_awaitable));
    } else {
      co_await make_parallel_group(condition.asyncWait(asio::deferred),
                                   run.asyncWaitCancelled(asio::deferred))
          .async_wait(wait_for_one(), asio::as_tuple(asio::use_awaitable));
    }
  }

  std::size_t capacity_;
  RingBuffer<T> items_;
  std::size_t takersWaiting_ = 0;
  WaitList itemAdded_;
  WaitList itemTaken_;
  WaitList itemTakenAhead_;
};

using EnvelopeQueue = BoundedQueue<Envelope>;

inline constexpr std::size_t kOutboundCapacity = 256;
inline constexpr std::size_t kChangesCapacity = 32;
inline constexpr std::size_t kOrderQueueCapacity = 256;

// Best-effort hand-over: puts the envelope on the queue when there is room at this moment,
// otherwise drops it. Never waits.
inline void sendEnv(const RunContext& run, EnvelopeQueue& queue, Envelope env) {
  if (!run.cancelled()) queue.tryPush(std::move(env));
}

// Waiting hand-over for envelopes that must not be lost (order updates, account envelopes):
// waits for room; false when the run ended first and the envelope was dropped.
inline boost::asio::awaitable<bool> sendOrderEnv(RunContext& run, EnvelopeQueue& queue,
                                                 Envelope env) {
  return queue.push(run, std::move(env));
}

}  // namespace sandbox
