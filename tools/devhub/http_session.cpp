/*
 * Runs one connection as a loop that reads a request, answers it and only then reads the next. A
 * read error, a timeout, a failed write or a response that ends keep-alive leaves the loop; an
 * upgrade to /ws hands the stream over for good.
 */
#include "http_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>

#include "http_answer.h"
#include "ws_session.h"

namespace sandbox::devhub {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// How long a connection may stay idle between requests.
constexpr auto kRequestTimeout = std::chrono::seconds(30);

}  // namespace

asio::awaitable<void> serveHttp(asio::ip::tcp::socket socket, Hub& hub, const Options& options) {
  beast::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  // Lives across requests because a read may already bring in bytes of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    // Set anew for each request; the deadline also covers writing the answer.
    stream.expires_after(kRequestTimeout);
    if (auto [ec, size] =
            co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
        ec) {
      break;
    }
    if (beast::websocket::is_upgrade(request) && requestPath(request.target()) == "/ws") {
      // Lifts the request deadline, which would otherwise stay on the stream after the handover.
      stream.expires_never();
      co_await serveWebSocket(std::move(stream), std::move(request), hub, options.verbose);
      co_return;
    }
    auto response = answerHttp(request, options.routesPath, hub.traffic());
    auto [ec, size] =
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    if (ec || !response.keep_alive()) break;
  }
  // Closes only the sending side, so the client sees the end after the last answer.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace sandbox::devhub
