/*
 * A mutex-guarded queue whose single condition variable serves both takers waiting for a message
 * and threads waiting for the close, so each change notifies all of them.
 */
#include "support/inbox.h"

namespace sandbox::test {

void Inbox::push(std::string message) {
  const std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
  changed_.notify_all();
}

void Inbox::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> Inbox::pop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also holds after a close, so the queue is checked again before front() is
  // touched.
  if (!changed_.wait_for(lock, timeout, [&] { return !messages_.empty() || closed_; }) ||
      messages_.empty()) {
    return std::nullopt;
  }
  std::string message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool Inbox::waitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

}  // namespace sandbox::test
