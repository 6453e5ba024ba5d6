#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include "accounts/account_handle.h"
#include "base/error.h"

namespace sandbox {

// A deposit or reset made for a client on a connection: when the connection ends first (it
// fails, the client closes its side, or the server drops it), the request is cancelled and fails
// with "context canceled". Otherwise it is handle.request with that deadline.
boost::asio::awaitable<Result<ViewPtr>> requestWhileConnected(
    boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket, accountHandle& handle,
    std::chrono::steady_clock::time_point deadline, accountRequest::Kind kind, double amount = 0);

}  // namespace sandbox
