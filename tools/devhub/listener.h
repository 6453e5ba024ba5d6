#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "hub.h"
#include "options.h"

namespace sandbox::devhub {

// A listening acceptor on the configured address; errors read "listen ADDR:PORT: reason".
Result<boost::asio::ip::tcp::acceptor> openAcceptor(const boost::asio::any_io_executor& executor,
                                                    const Options& options);

// Accepts connections and serves each in its own task until the acceptor is closed.
boost::asio::awaitable<void> acceptConnections(boost::asio::ip::tcp::acceptor& acceptor, Hub& hub,
                                               const Options& options);

}  // namespace sandbox::devhub
