#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include "accounts/account_handle.h"
#include "base/error.h"

namespace sandbox {

// A deposit made for a client on a connection: when the connection ends first (it fails, the
// client closes its side, or the server drops it), the deposit is cancelled and fails with
// "context canceled". Otherwise it is handle.deposit with that deadline.
boost::asio::awaitable<Result<ViewPtr>> depositWhileConnected(
    boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket, accountHandle& handle,
    std::chrono::steady_clock::time_point deadline, double amount);

}  // namespace sandbox
