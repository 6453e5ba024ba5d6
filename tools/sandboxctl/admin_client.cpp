/*
 * Sends a single HTTP request over loopback and returns the status with the body. Connecting,
 * writing and reading run in that order, and the first to fail ends the request with an error
 * instead of an exception. An answer of any status counts as success here, so callers must check
 * the status themselves.
 */
#include "admin_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

namespace sandbox::ctl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

asio::awaitable<Result<AdminAnswer>> adminRequest(std::uint16_t port, std::string method,
                                                  std::string target, std::string body,
                                                  std::chrono::steady_clock::duration limit) {
  constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // Set once, before connecting, so that all three steps share one deadline; setting it again
  // before a later step would give that step a fresh limit.
  stream.expires_after(limit);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto [connectError] = co_await stream.async_connect(endpoint, kUseAwaitable);
  if (connectError) co_return fail("connect: " + connectError.message());

  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "sandboxctl");
  if (!body.empty()) {
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
  }
  // Must come after the body is set, because it derives Content-Length from it.
  request.prepare_payload();
  auto [writeError, written] = co_await http::async_write(stream, request, kUseAwaitable);
  (void)written;
  if (writeError) co_return fail("write: " + writeError.message());

  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  auto [readError, read] = co_await http::async_read(stream, buffer, response, kUseAwaitable);
  (void)read;
  if (readError) co_return fail("read: " + readError.message());
  // The answer is complete by now, so a failing shutdown does not matter.
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  co_return AdminAnswer{static_cast<int>(response.result_int()), std::move(response.body())};
}

std::string accountTarget(const std::string& account, std::string_view action) {
  // The pchars set leaves out the slash, so account "a/b" with "reset" becomes
  // "/sandbox/accounts/a%2Fb/reset" and the id cannot add a path segment.
  return "/sandbox/accounts/" + boost::urls::encode(account, boost::urls::pchars) + "/" +
         std::string(action);
}

}  // namespace sandbox::ctl
