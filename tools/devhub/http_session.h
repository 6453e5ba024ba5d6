#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "hub.h"
#include "options.h"

namespace sandbox::devhub {

// Serves one accepted TCP connection: plain HTTP requests (keep-alive) until it turns into a
// hub connection with an upgrade request to /ws.
boost::asio::awaitable<void> serveHttp(boost::asio::ip::tcp::socket socket, Hub& hub,
                                       const Options& options);

}  // namespace sandbox::devhub
