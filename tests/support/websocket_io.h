#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <string>

#include "support/inbox.h"

namespace sandbox::test {

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Reads every data message into the inbox until the connection ends, then closes the inbox.
boost::asio::awaitable<void> readAllMessages(WebSocket& ws, Inbox& inbox);

// Sends one text message; the error, if any.
boost::asio::awaitable<boost::system::error_code> writeText(WebSocket& ws, std::string text);

}  // namespace sandbox::test
