#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace sandbox::test {

// Messages handed from an io thread to a test thread. Every wait is bounded.
class Inbox {
 public:
  void push(std::string message);
  // No more messages will come; waiting takers are woken.
  void close();

  // The oldest message not taken yet; nullopt after the timeout, or at once when the inbox is
  // closed and empty.
  std::optional<std::string> pop(std::chrono::milliseconds timeout);
  // True once closed.
  bool waitClosed(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> messages_;
  bool closed_ = false;
};

}  // namespace sandbox::test
