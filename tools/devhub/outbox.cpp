/*
 * Hands messages from push to one coroutine waiting in next, using a timer as the wake-up signal;
 * closing discards the backlog and ends the wait.
 */
#include "outbox.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sandbox::devhub {

namespace asio = boost::asio;

Outbox::Outbox(const asio::any_io_executor& executor, std::size_t capacity)
    : wake_(executor, asio::steady_timer::time_point::max()), capacity_(capacity) {}

bool Outbox::push(std::shared_ptr<const std::string> message) {
  // Reported as kept, so that a closed outbox does not look like a slow reader.
  if (closed_) return true;
  bool kept = true;
  if (messages_.size() == capacity_) {
    messages_.pop_front();
    ++dropped_;
    kept = false;
  }
  messages_.push_back(std::move(message));
  if (writerWaiting_) wake_.cancel();
  return kept;
}

asio::awaitable<std::shared_ptr<const std::string>> Outbox::next() {
  while (messages_.empty() && !closed_) {
    writerWaiting_ = true;
    // Cancelling the timer ends this wait with an error, which as_tuple returns instead of
    // throwing; the loop then checks the state again.
    co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    writerWaiting_ = false;
  }
  if (closed_) co_return nullptr;
  co_return take();
}

std::shared_ptr<const std::string> Outbox::take() {
  std::shared_ptr<const std::string> message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void Outbox::close() {
  closed_ = true;
  messages_.clear();
  wake_.cancel();
}

}  // namespace sandbox::devhub
