#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sandbox {

// Tasks waiting for something, woken one at a time or all at once, or when the list's deadline
// passes. A wait keeps its task's completion in a node of the list and nothing else: no timer
// unless a deadline is still to come, and a cancellation (when the wait is one branch of a
// parallel group and another branch wins) takes out just its node, so it costs the same with
// ten thousand waiters as with one. Nodes are kept for reuse: a list that has had n waiters at
// once allocates nothing for later waits. Use it on its executor's thread only.
class WaitList {
 public:
  using Clock = boost::asio::steady_timer::clock_type;

  explicit WaitList(const boost::asio::any_io_executor& executor)
      : state_(std::make_shared<State>(executor)) {}
  // Waits still pending end with operation_aborted.
  ~WaitList() { wakeAll(); }
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // Completes with operation_aborted when woken or cancelled, with success once the deadline
  // has passed; never before the call returns.
  template <typename Token>
  auto asyncWait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, const std::shared_ptr<State>& state) {
          State::start(state, std::move(handler));
        },
        token, state_);
  }

  // True when no task waits.
  bool empty() const { return state_->waiting.empty(); }

  // Wakes the task that has waited longest; nothing when none waits.
  void wakeOne() {
    if (!empty()) state_->finish(state_->waiting.begin(), boost::asio::error::operation_aborted);
  }
  void wakeAll() {
    while (!empty()) wakeOne();
  }

  // From now on waits end at this time at the latest; the tasks waiting now are woken.
  void expireAt(Clock::time_point when) {
    state_->deadline = when;
    wakeAll();
  }
  Clock::time_point deadline() const { return state_->deadline; }

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  struct Node {
    // Held in an optional: Asio 1.81's move assignment of a handler recurses without end.
    std::optional<Handler> handler;
    boost::asio::cancellation_slot slot;
    std::optional<boost::asio::steady_timer> timer;  // only for a deadline still to come
    // Counts the waits this node has served, so that a late cancellation or timer finds out
    // that its wait is over.
    std::uint64_t serial = 0;
  };
  using Nodes = std::list<Node>;

  class Service;

  // Shared with a deadline's timer, so that one firing after the list is gone is safe.
  struct State : std::enable_shared_from_this<State> {
    explicit State(const boost::asio::any_io_executor& ex);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    template <typename H>
    static void start(const std::shared_ptr<State>& state, H handler);
    void finish(Nodes::iterator node, boost::system::error_code ec, bool clearSlot = true);
    // Ends the wait of that serial when the node still serves it.
    void finishIfWaiting(Nodes::iterator node, std::uint64_t serial, boost::system::error_code ec,
                         bool clearSlot);

    boost::asio::any_io_executor executor;
    Clock::time_point deadline = Clock::time_point::max();
    Nodes waiting;  // in the order they came
    Nodes spare;    // done with, kept for the next waits
    // While anyone waits, the executor has work: a task waiting here keeps the run going as
    // its timer used to.
    std::optional<boost::asio::executor_work_guard<boost::asio::any_io_executor>> busy;
    Service& service;
    std::list<State*>::iterator registered;  // in the service's list
  };

  // Installed in a wait's cancellation slot.
  struct Cancel {
    State* state;
    Nodes::iterator node;
    std::uint64_t serial;
    void operator()(boost::asio::cancellation_type type) const {
      if (type == boost::asio::cancellation_type::none) return;
      // The slot belongs to the one that emitted it and is not touched from within it.
      state->finishIfWaiting(node, serial, boost::asio::error::operation_aborted, false);
    }
  };

  std::shared_ptr<State> state_;
};

template <typename H>
void WaitList::State::start(const std::shared_ptr<State>& state, H handler) {
  namespace asio = boost::asio;
  if (state->deadline <= Clock::now()) {
    asio::post(state->executor, [done = std::move(handler)]() mutable {
      std::move(done)(boost::system::error_code{});
    });
    return;
  }
  if (state->spare.empty()) state->spare.emplace_back();
  const Nodes::iterator node = state->spare.begin();
  state->waiting.splice(state->waiting.end(), state->spare, node);
  if (!state->busy) state->busy.emplace(state->executor);
  const std::uint64_t serial = node->serial;
  node->slot = asio::get_associated_cancellation_slot(handler);
  node->handler.emplace(std::move(handler));
  if (node->slot.is_connected()) node->slot.template emplace<Cancel>(state.get(), node, serial);
  if (state->deadline != Clock::time_point::max()) {
    node->timer.emplace(state->executor, state->deadline);
    node->timer->async_wait(
        [keep = state->shared_from_this(), node, serial](boost::system::error_code ec) {
          if (!ec) keep->finishIfWaiting(node, serial, ec, true);
        });
  }
}

}  // namespace sandbox
