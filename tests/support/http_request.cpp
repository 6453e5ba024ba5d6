/*
 * Sends one request on a connection of its own and waits for the whole response. httpRequest()
 * builds the message and runs exchange() on a private io context in the calling thread; a failed
 * connect, write or read becomes an exception that the future carries back to the caller.
 */
#include "support/http_request.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <stdexcept>

#include "support/header_map.h"

namespace sandbox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(5);

asio::awaitable<HttpReply> exchange(std::uint16_t port, http::request<http::string_body> request) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // Set once, so connecting, writing and reading share the 5 seconds: 2 seconds spent on
  // connecting leave 3 for the rest.
  stream.expires_after(kRequestTimeout);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  if (auto [ec] = co_await stream.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
      ec) {
    throw std::runtime_error("http request: connect: " + ec.message());
  }
  if (auto [ec, size] =
          co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
      ec) {
    throw std::runtime_error("http request: write: " + ec.message());
  }
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (auto [ec, size] =
          co_await http::async_read(stream, buffer, response, asio::as_tuple(asio::use_awaitable));
      ec) {
    throw std::runtime_error("http request: read: " + ec.message());
  }
  co_return HttpReply{.status = static_cast<int>(response.result_int()),
                      .headers = headerMap(response.base()),
                      .body = std::move(response.body())};
}

}  // namespace

HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& body) {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // Asks the server to close after its response, as the connection is not used again.
  request.keep_alive(false);
  if (!body.empty()) request.body() = body;
  // Derives Content-Length from the body, so it must come after the body is set.
  request.prepare_payload();
  asio::io_context io(1);
  auto reply = asio::co_spawn(io, exchange(port, std::move(request)), asio::use_future);
  // Returns once the coroutine has finished, so the get() below does not wait; it returns the
  // reply or rethrows.
  io.run();
  return reply.get();
}

}  // namespace sandbox::test
