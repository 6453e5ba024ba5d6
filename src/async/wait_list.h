#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <list>
#include <memory>

namespace sandbox {

// Tasks waiting for something, woken one at a time or all at once, or when the list's deadline
// passes. Every wait has a timer of its own: when a wait is one branch of a parallel group and
// another branch wins, cancelling it costs the same with ten thousand waiters as with one (a
// single timer shared as a condition walks all its waiters on every such cancellation, and
// wakes them all when only one can go on). Use it on its executor's thread only.
class WaitList {
 public:
  using Clock = boost::asio::steady_timer::clock_type;

  explicit WaitList(const boost::asio::any_io_executor& executor)
      : state_(std::make_shared<State>(executor)) {}
  // Waits still pending end with operation_aborted.
  ~WaitList() { wakeAll(); }
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // Completes with operation_aborted when woken, with success once the deadline has passed.
  template <typename Token>
  auto asyncWait(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        WaitOp{state_, {}}, token, state_->executor);
  }

  // True when no task waits (woken ones whose completion has not run yet do not count).
  bool empty() const { return state_->waiting.empty(); }

  // Wakes the task that has waited longest; nothing when none waits.
  void wakeOne() {
    if (!state_->waiting.empty()) wake(state_->waiting.begin());
  }
  void wakeAll() {
    while (!state_->waiting.empty()) wake(state_->waiting.begin());
  }

  // From now on waits end at this time at the latest; the tasks waiting now are woken.
  void expireAt(Clock::time_point when) {
    state_->deadline = when;
    wakeAll();
  }
  Clock::time_point deadline() const { return state_->deadline; }

 private:
  struct Node {
    Node(const boost::asio::any_io_executor& executor, Clock::time_point deadline)
        : timer(executor, deadline) {}
    boost::asio::steady_timer timer;
    bool woken = false;
  };
  using Nodes = std::list<Node>;

  // Shared with the waits in progress, so that one ending after the list is gone is safe.
  struct State {
    explicit State(const boost::asio::any_io_executor& ex) : executor(ex) {}
    boost::asio::any_io_executor executor;
    Clock::time_point deadline = Clock::time_point::max();
    Nodes waiting;  // in the order they came
    Nodes woken;    // woken, their completion not yet run
  };

  struct WaitOp {
    std::shared_ptr<State> state;
    Nodes::iterator node;

    template <typename Self>
    void operator()(Self& self) {
      node = state->waiting.emplace(state->waiting.end(), state->executor, state->deadline);
      node->timer.async_wait(std::move(self));
    }

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec) {
      (node->woken ? state->woken : state->waiting).erase(node);
      self.complete(ec);
    }
  };

  void wake(Nodes::iterator node) {
    node->woken = true;
    state_->woken.splice(state_->woken.end(), state_->waiting, node);
    node->timer.cancel();
  }

  std::shared_ptr<State> state_;
};

}  // namespace sandbox
