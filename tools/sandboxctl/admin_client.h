#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace sandbox::ctl {

struct AdminAnswer {
  int status = 0;
  std::string body;
};

// One HTTP/1.1 request to the admin API on 127.0.0.1:PORT over a fresh connection, bounded by
// the limit as a whole. A body, when given, is sent as JSON. Errors name the failed step:
// "connect: Connection refused", "read: ...".
boost::asio::awaitable<Result<AdminAnswer>> adminRequest(std::uint16_t port, std::string method,
                                                         std::string target, std::string body,
                                                         std::chrono::steady_clock::duration limit);

// The target of an account's action ("deposit", "reset"): the id travels as one encoded path
// segment.
std::string accountTarget(const std::string& account, std::string_view action);

}  // namespace sandbox::ctl
