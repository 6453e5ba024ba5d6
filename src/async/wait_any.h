#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/run_context.h"

namespace sandbox {

// Waits until the first of the deferred operations completes or the run is cancelled; the
// others are cancelled. What ended the wait is not reported: the caller looks again at what
// each operation stands for (a clock, a queue, an event), so a wait cut short loses nothing.
template <typename... Ops>
boost::asio::awaitable<void> waitAnyOrCancelled(RunContext& run, Ops... ops) {
  namespace asio = boost::asio;
  co_await asio::experimental::make_parallel_group(std::move(ops)...,
                                                   run.asyncWaitCancelled(asio::deferred))
      .async_wait(asio::experimental::wait_for_one(), asio::as_tuple(asio::use_awaitable));
}

}  // namespace sandbox
