#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "async/wait_list.h"

namespace sandbox {

// A one-shot event that any number of tasks can wait for, alone or as one branch of a
// parallel group. Once open, it stays open and later waits complete at once. Use it on its
// executor's thread only.
class OneShotEvent {
 public:
  explicit OneShotEvent(const boost::asio::any_io_executor& executor) : waiters_(executor) {}

  // Wakes every waiter and lets later waits complete at once.
  void open() { waiters_.expireAt(WaitList::Clock::time_point::min()); }
  // Opens by itself at that time: a deadline that tasks can wait for like any event.
  void openAt(WaitList::Clock::time_point when) { waiters_.expireAt(when); }
  bool isOpen() const { return waiters_.deadline() <= WaitList::Clock::now(); }

  template <typename Token>
  auto asyncWait(Token&& token) {
    return waiters_.asyncWait(std::forward<Token>(token));
  }

 private:
  WaitList waiters_;
};

}  // namespace sandbox
