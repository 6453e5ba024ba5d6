#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "async/ring_buffer.h"
#include "async/wait_list.h"
#include "orders/fill_report.h"
#include "orders/tracked_order.h"
#include "protocol/envelope.h"

namespace sandbox {

// What an order does once its update is on the outbound queue, or was dropped because the run
// ended.
enum class AfterSend : std::uint8_t {
  Resume,     // the task that made the update goes on (the intake's answers, fill tasks)
  Rest,       // a limit order's "open": the order goes into the resting book
  Cancelled,  // a resting order's "cancelled": the order ends
  Filled,     // a fill made without a task: its report, then the order's end
};

// One update waiting in the line, with what comes after it.
struct PendingUpdate {
  std::optional<Envelope> env;  // none: the update is out, only the fill report is left
  AfterSend then = AfterSend::Resume;
  std::shared_ptr<sandboxOrder> so;  // but for Resume
  fillNotification fill;             // for Filled
  bool* out = nullptr;               // for Resume: where the waiting task learns how it went
};

// The order updates of one account that found the outbound queue full, in the order they were
// made. One task (the account's `order sends`) puts them on the queue as room frees and does
// what each order does next, so an order that waits for room costs an entry here instead of a
// task of its own. While anything waits here, every later update of the account joins the
// line instead of taking a free slot: the account's updates leave in the order they were made,
// and an order's answers never overtake one another. The entries are bounded by the account's
// tracked orders (each has at most one update waiting) and its intake (one answer at a time).
// Use it on its executor's thread only.
class UpdateLine {
 public:
  explicit UpdateLine(const boost::asio::any_io_executor& executor)
      : added_(executor), resumed_(executor) {}
  UpdateLine(const UpdateLine&) = delete;
  UpdateLine& operator=(const UpdateLine&) = delete;

  // True when no update waits and none is being sent: an update may take a free slot.
  bool idle() const { return updates_.empty() && !sending_; }

  void add(PendingUpdate update) {
    updates_.push_back(std::move(update));
    added_.wakeOne();
  }

  // For a task: puts its update at the end of the line and waits for its turn; true once the
  // update is on the outbound queue, false when the run ended first and it was dropped.
  boost::asio::awaitable<bool> sendInTurn(Envelope env);

  // For the sender: takes the first update when there is one. The line counts as busy until
  // sent says whether it went out.
  bool tryTake(PendingUpdate& out) {
    if (updates_.empty()) return false;
    out = updates_.pop_front();
    sending_ = true;
    return true;
  }
  void sent(const PendingUpdate& update, bool out);
  // Completes when an update is added, or at stop (the end of the run).
  template <typename Token>
  auto asyncWaitAdded(Token&& token) {
    return added_.asyncWait(std::forward<Token>(token));
  }
  void stop() { added_.wakeAll(); }

 private:
  RingBuffer<PendingUpdate> updates_;
  bool sending_ = false;
  WaitList added_;
  // The tasks waiting for their turn, in the order of their updates: each Resume update sent
  // wakes the one that has waited longest, which is its own.
  WaitList resumed_;
};

}  // namespace sandbox
