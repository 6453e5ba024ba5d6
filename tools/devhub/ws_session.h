#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "hub.h"

namespace sandbox::devhub {

// Runs one hub connection from its upgrade request to its end: refuses a name that a live
// connection holds (HTTP 409), otherwise accepts, sends the handshake reply, then serves
// subscribe and publish frames until either side fails.
boost::asio::awaitable<void> serveWebSocket(
    boost::beast::tcp_stream stream,
    boost::beast::http::request<boost::beast::http::string_body> request, Hub& hub, bool verbose);

}  // namespace sandbox::devhub
