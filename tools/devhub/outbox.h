#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace sandbox::devhub {

// The messages waiting for one connection's writer. It is bounded: when the connection reads
// more slowly than messages arrive and the outbox is full, the oldest waiting message is
// dropped to make room. A slow reader thus loses old messages but never holds up the hub, the
// publishers or the other subscribers. Used from the io thread only.
class Outbox {
 public:
  Outbox(const boost::asio::any_io_executor& executor, std::size_t capacity);

  // False when the oldest message had to be dropped to make room.
  bool push(std::shared_ptr<const std::string> message);

  // The next message in order; null once the outbox is closed.
  boost::asio::awaitable<std::shared_ptr<const std::string>> next();

  // The next message, which must be there: size() > 0.
  std::shared_ptr<const std::string> take();

  // Wakes the writer and makes every later next() give null; waiting messages are dropped.
  void close();

  // Messages waiting to be taken.
  std::size_t size() const { return messages_.size(); }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::deque<std::shared_ptr<const std::string>> messages_;
  // Never expires; cancelling it wakes the writer.
  boost::asio::steady_timer wake_;
  std::size_t capacity_;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  bool writerWaiting_ = false;
};

}  // namespace sandbox::devhub
