#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "run_context.h"
#include "wire.h"

namespace sandbox {

// A bounded queue between tasks of the io thread. Never close one: cancel the waits instead.
template <typename T>
using Queue = boost::asio::experimental::channel<void(boost::system::error_code, T)>;

using EnvelopeQueue = Queue<Envelope>;

inline constexpr std::size_t kOutboundCapacity = 256;
inline constexpr std::size_t kChangesCapacity = 32;
inline constexpr std::size_t kOrderQueueCapacity = 256;

// Waits for the next item or for the end of the run, whichever comes first. An item that the
// receive already took is returned even when the run ended at the same moment, so nothing is
// lost between the two.
template <typename T>
boost::asio::awaitable<std::optional<T>> receiveUnlessCancelled(RunContext& run, Queue<T>& queue) {
  namespace asio = boost::asio;
  auto [order, receiveError, value, gateError] =
      co_await asio::experimental::make_parallel_group(queue.async_receive(asio::deferred),
                                                       run.asyncWaitCancelled(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)gateError;
  if (!receiveError) co_return std::optional<T>(std::move(value));
  co_return std::nullopt;
}

// Puts an item on the queue, waiting for room; false when the run ended first (the item is
// then dropped).
template <typename T>
boost::asio::awaitable<bool> sendUnlessCancelled(RunContext& run, Queue<T>& queue, T item) {
  namespace asio = boost::asio;
  if (run.cancelled()) co_return false;
  boost::system::error_code ec;
  if (queue.try_send(ec, std::move(item))) co_return true;
  auto [order, sendError, gateError] =
      co_await asio::experimental::make_parallel_group(
          queue.async_send(boost::system::error_code{}, std::move(item), asio::deferred),
          run.asyncWaitCancelled(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)gateError;
  co_return !sendError;
}

// Best-effort hand-over: puts the envelope on the queue when there is room at this moment,
// otherwise drops it. Never waits.
inline void sendEnv(const RunContext& run, EnvelopeQueue& queue, Envelope env) {
  if (run.cancelled()) return;
  queue.try_send(boost::system::error_code{}, std::move(env));
}

// Waiting hand-over for envelopes that must not be lost (order updates, account envelopes).
inline boost::asio::awaitable<bool> sendOrderEnv(RunContext& run, EnvelopeQueue& queue,
                                                 Envelope env) {
  return sendUnlessCancelled(run, queue, std::move(env));
}

}  // namespace sandbox
