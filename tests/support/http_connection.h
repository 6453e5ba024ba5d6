#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/http_request.h"

namespace sandbox::test {

// One HTTP/1.1 connection to 127.0.0.1:PORT that stays open between requests. Every step is
// bounded by a few seconds and throws std::runtime_error when it fails.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);

  HttpReply request(const std::string& method, const std::string& target,
                    const std::string& body = {});
  // Sends bytes as they are.
  void send(std::string_view bytes);
  // Reads until the server closes the connection: true when it does within the timeout, which
  // is also a bound on the read.
  bool closedByServer(std::chrono::milliseconds timeout);

 private:
  boost::asio::io_context io_{1};
  boost::beast::tcp_stream stream_{io_};
  boost::beast::flat_buffer buffer_;
};

}  // namespace sandbox::test
