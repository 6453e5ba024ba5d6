#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <utility>

#include "async/one_shot_event.h"

namespace sandbox {

// An order's cancel signal: opened once, by the intake only, and waited for by the order's fill
// task. A resting order is cancelled by the intake itself and never waited for, so the event
// its waits need is made at the first wait: an order that no task waits for keeps one flag.
class OrderCancel {
 public:
  void open() {
    open_ = true;
    if (event_) event_->open();
  }
  bool isOpen() const { return open_; }

  // Completes at once when the signal is already open.
  template <typename Token>
  auto asyncWait(const boost::asio::any_io_executor& executor, Token&& token) {
    if (!event_) {
      event_ = std::make_unique<OneShotEvent>(executor);
      if (open_) event_->open();
    }
    return event_->asyncWait(std::forward<Token>(token));
  }

 private:
  bool open_ = false;
  std::unique_ptr<OneShotEvent> event_;
};

}  // namespace sandbox
