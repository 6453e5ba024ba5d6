#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace sandbox {

// A one-shot event that any number of tasks can wait for, alone or as one branch of a
// parallel group. Once open, it stays open and later waits complete at once. Use it on its
// executor's thread only.
class Gate {
 public:
  explicit Gate(const boost::asio::any_io_executor& executor)
      : timer_(executor, boost::asio::steady_timer::time_point::max()) {}

  // Moving the expiry to the distant past wakes every waiter and lets later waits complete
  // at once.
  void open() { timer_.expires_at(boost::asio::steady_timer::time_point::min()); }
  // Opens by itself at that time: a deadline that tasks can wait for like any gate.
  void openAt(boost::asio::steady_timer::time_point when) { timer_.expires_at(when); }
  bool isOpen() const { return timer_.expiry() <= boost::asio::steady_timer::clock_type::now(); }

  template <typename Token>
  auto asyncWait(Token&& token) {
    return timer_.async_wait(std::forward<Token>(token));
  }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace sandbox
