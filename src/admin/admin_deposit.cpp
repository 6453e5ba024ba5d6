#include "admin/admin_deposit.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "async/one_shot_event.h"
#include "async/run_context.h"

namespace sandbox {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// After the socket became readable: whether the connection has ended. Bytes of a next request
// that the client sent early stay where they are.
bool connectionEnded(tcp::socket& socket, const boost::system::error_code& waitError) {
  if (waitError) return true;
  char next = 0;
  boost::system::error_code ec;
  const std::size_t peeked = socket.receive(asio::buffer(&next, 1), tcp::socket::message_peek, ec);
  return ec || peeked == 0;
}

// Cancels the attempt when the connection ends before the request is finished.
asio::awaitable<void> watchConnection(tcp::socket& socket, RunContext& attempt,
                                      OneShotEvent& finished) {
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_one;
  auto [order, waitError, finishedError] =
      co_await make_parallel_group(socket.async_wait(tcp::socket::wait_read, asio::deferred),
                                   finished.asyncWait(asio::deferred))
          .async_wait(wait_for_one(), asio::use_awaitable);
  (void)finishedError;
  if (order[0] == 0 && connectionEnded(socket, waitError)) attempt.cancel();
}

asio::awaitable<Result<ViewPtr>> requestThenFinish(accountHandle& handle, RunContext& attempt,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   accountRequest::Kind kind, double amount,
                                                   OneShotEvent& finished) {
  auto result = co_await handle.request(attempt, deadline, kind, amount);
  finished.open();
  co_return result;
}

}  // namespace

asio::awaitable<Result<ViewPtr>> requestWhileConnected(
    asio::io_context& io, tcp::socket& socket, accountHandle& handle,
    std::chrono::steady_clock::time_point deadline, accountRequest::Kind kind, double amount) {
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_all;
  RunContext attempt(io);
  OneShotEvent finished(io.get_executor());
  auto [order, depositError, result, watchError] =
      co_await make_parallel_group(
          asio::co_spawn(io, requestThenFinish(handle, attempt, deadline, kind, amount, finished),
                         asio::deferred),
          asio::co_spawn(io, watchConnection(socket, attempt, finished), asio::deferred))
          .async_wait(wait_for_all(), asio::use_awaitable);
  // cancel() opens the attempt's event in a handler that it posts; that handler must run before
  // the attempt goes away.
  if (attempt.cancelled()) co_await asio::post(io, asio::use_awaitable);
  if (depositError) std::rethrow_exception(depositError);
  if (watchError) std::rethrow_exception(watchError);
  co_return result;
}

}  // namespace sandbox
