#include "async/wait_list.h"

#include <boost/asio/query.hpp>

namespace sandbox {

// The wait lists of one execution context. When the context shuts down, the completions still
// waiting are destroyed with it, as pending operations are: a task that waits on a list it
// owns itself would otherwise keep itself alive.
class WaitList::Service final : public boost::asio::execution_context::service {
 public:
  using key_type = Service;
  static inline boost::asio::execution_context::id id;

  explicit Service(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  std::list<State*>::iterator add(State* state) {
    const std::lock_guard lock(mutex_);
    return states_.insert(states_.end(), state);
  }

  void remove(std::list<State*>::iterator it) {
    const std::lock_guard lock(mutex_);
    states_.erase(it);
  }

 private:
  void shutdown() override {
    std::vector<Handler> abandoned;
    {
      const std::lock_guard lock(mutex_);
      for (State* state : states_) {
        for (Node& node : state->waiting) {
          node.slot = {};
          node.timer.reset();
          ++node.serial;
          abandoned.push_back(std::move(*node.handler));
          node.handler.reset();
        }
        state->spare.splice(state->spare.end(), state->waiting);
        state->busy.reset();
      }
    }
    // Destroyed outside the lock: a task's end may destroy wait lists of its own.
    abandoned.clear();
  }

  std::mutex mutex_;
  std::list<State*> states_;
};

WaitList::State::State(const boost::asio::any_io_executor& ex)
    : executor(ex),
      service(boost::asio::use_service<Service>(
          boost::asio::query(ex, boost::asio::execution::context))),
      registered(service.add(this)) {}

WaitList::State::~State() {
  service.remove(registered);
}

void WaitList::State::finishIfWaiting(Nodes::iterator node, std::uint64_t serial,
                                      boost::system::error_code ec, bool clearSlot) {
  if (node->serial == serial && node->handler.has_value()) finish(node, ec, clearSlot);
}

void WaitList::State::finish(Nodes::iterator node, boost::system::error_code ec, bool clearSlot) {
  if (clearSlot && node->slot.is_connected()) node->slot.clear();
  node->slot = {};
  node->timer.reset();
  ++node->serial;
  Handler done = std::move(*node->handler);
  node->handler.reset();
  spare.splice(spare.end(), waiting, node);
  if (waiting.empty()) busy.reset();
  boost::asio::post(executor, [done = std::move(done), ec]() mutable { std::move(done)(ec); });
}

}  // namespace sandbox
