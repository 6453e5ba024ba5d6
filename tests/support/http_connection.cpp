/*
 * Drives one client connection with coroutines that run on the caller's own thread. request(),
 * send() and closedByServer() each hand a coroutine to runTask(), which runs the io context until
 * that coroutine is done and passes its result or exception on. The stream and the read buffer
 * live across calls, so bytes read beyond one response are kept for the next.
 */
#include "support/http_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <stdexcept>

#include "support/header_map.h"

namespace sandbox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kConnectionTimeout = std::chrono::seconds(5);

void check(const beast::error_code& ec, const std::string& step) {
  if (ec) throw std::runtime_error("http connection: " + step + ": " + ec.message());
}

// Blocks until the task is done; get() rethrows what the task threw.
template <typename T>
T runTask(asio::io_context& io, asio::awaitable<T> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  // A finished run() leaves the context stopped, and without restart() the second task on a
  // connection would not run.
  io.restart();
  io.run();
  return result.get();
}

// One deadline of 5 seconds covers both the write and the read. The arguments are references,
// which hold because request() waits in runTask() until the exchange ends.
asio::awaitable<HttpReply> exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    http::request<http::string_body>& request) {
  stream.expires_after(kConnectionTimeout);
  auto [writeError, written] =
      co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  check(writeError, "write");
  http::response<http::string_body> response;
  auto [readError, read] =
      co_await http::async_read(stream, buffer, response, asio::as_tuple(asio::use_awaitable));
  check(readError, "read");
  co_return HttpReply{.status = static_cast<int>(response.result_int()),
                      .headers = headerMap(response.base()),
                      .body = std::move(response.body())};
}

asio::awaitable<void> sendBytes(beast::tcp_stream& stream, std::string_view bytes) {
  stream.expires_after(kConnectionTimeout);
  auto [ec, written] =
      co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  check(ec, "send");
}

// Discards what arrives. An error other than the timeout counts as closed, a reset as well as an
// orderly end. A timeout closes the socket on this side, so the connection is of no use after
// false.
asio::awaitable<bool> readUntilClosed(beast::tcp_stream& stream,
                                      std::chrono::milliseconds timeout) {
  stream.expires_after(timeout);
  std::array<char, 4096> scratch;
  for (;;) {
    auto [ec, bytes] =
        co_await stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    if (ec == beast::error::timeout) co_return false;
    if (ec) co_return true;
  }
}

}  // namespace

HttpConnection::HttpConnection(std::uint16_t port) {
  beast::error_code ec;
  stream_.socket().connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  check(ec, "connect");
}

HttpReply HttpConnection::request(const std::string& method, const std::string& target,
                                  const std::string& body) {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  // 11 stands for HTTP/1.1, where a connection stays open unless a header says otherwise.
  request.version(11);
  request.set(http::field::host, "127.0.0.1");
  if (!body.empty()) request.body() = body;
  request.prepare_payload();
  return runTask(io_, exchange(stream_, buffer_, request));
}

void HttpConnection::send(std::string_view bytes) {
  runTask(io_, sendBytes(stream_, bytes));
}

bool HttpConnection::closedByServer(std::chrono::milliseconds timeout) {
  return runTask(io_, readUntilClosed(stream_, timeout));
}

}  // namespace sandbox::test
