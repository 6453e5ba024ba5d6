/*
 * Opens the listening socket and runs the accept loop. Setup errors go back to the caller, while
 * errors during accepting are logged and retried, so one failure does not end the service.
 */
#include "listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "base/log.h"
#include "http_session.h"

namespace sandbox::devhub {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A failed accept (out of descriptors, say) is retried after this pause rather than at once.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

}  // namespace

Result<tcp::acceptor> openAcceptor(const asio::any_io_executor& executor, const Options& options) {
  const auto failed = [&](const boost::system::error_code& ec) {
    return fail("listen " + options.address + ":" + std::to_string(options.port) + ": " +
                ec.message());
  };
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(options.address, ec);
  if (ec) return failed(ec);
  const tcp::endpoint endpoint(address, options.port);
  tcp::acceptor acceptor(executor);
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed(ec);
  // Has to precede bind to take effect; it lets a restart bind while old connections on the port
  // still linger.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return failed(ec);
  if (acceptor.bind(endpoint, ec); ec) return failed(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed(ec);
  return acceptor;
}

// The acceptor, hub and options are held by reference, here and in the spawned tasks, so they must
// outlive them.
asio::awaitable<void> acceptConnections(tcp::acceptor& acceptor, Hub& hub, const Options& options) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Checked before other errors: closing the acceptor cancels the wait with this code, and
    // retrying would never end.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      logLine("devhub: accept: " + ec.message());
      asio::steady_timer pause(acceptor.get_executor(), kAcceptRetryDelay);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // The detached task runs on its own and owns its socket, so a slow client does not hold up the
    // next accept.
    asio::co_spawn(acceptor.get_executor(), serveHttp(std::move(socket), hub, options),
                   asio::detached);
  }
}

}  // namespace sandbox::devhub
