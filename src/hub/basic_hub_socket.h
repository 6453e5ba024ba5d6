#pragma once

#include "hub/hub_socket.h"

#include "async/batching_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cstdint>

// The hub socket over TCP or TLS, in one template; each form is compiled in a file of its own.
namespace sandbox::hub_socket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

inline constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);

// The most messages read synchronously in a row before the reader lets other tasks run.
inline constexpr std::size_t kMaxReadsInARow = 64;

inline std::optional<OpenFailure> failure(std::string_view step,
                                          const boost::system::error_code& ec) {
  return OpenFailure{std::string(step) + ec.message()};
}

// One client context for the process: the system's trusted certificates, peers verified.
inline ssl::context& tlsContext() {
  static ssl::context context = [] {
    ssl::context made(ssl::context::tls_client);
    made.set_default_verify_paths();
    made.set_verify_mode(ssl::verify_peer);
    return made;
  }();
  return context;
}

template <bool Tls>
class BasicHubSocket final : public HubSocket {
  using Transport = std::conditional_t<Tls, beast::ssl_stream<BatchingStream>, BatchingStream>;

 public:
  explicit BasicHubSocket(const asio::any_io_executor& executor)
      : resolver_(executor), ws_(makeTransport(executor)) {}

  asio::awaitable<std::optional<OpenFailure>> open(
      const HubEndpoint& endpoint, const std::optional<ProxyEndpoint>& proxy,
      const Headers& headers, std::chrono::steady_clock::time_point deadline) override {
    const std::string& host = proxy ? proxy->host : endpoint.host;
    const std::string& port = proxy ? proxy->port : endpoint.port;

    // The resolver is not bound by the stream's expiry, so a timer cancels it.
    asio::steady_timer guard(resolver_.get_executor(), deadline);
    guard.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) resolver_.cancel();
    });
    auto [resolveError, addresses] = co_await resolver_.async_resolve(host, port, kUseAwaitable);
    guard.cancel();
    if (closed_) co_return failure("", asio::error::operation_aborted);
    if (resolveError) co_return failure("lookup " + host + ": ", resolveError);

    beast::tcp_stream& tcpStream = beast::get_lowest_layer(ws_);
    tcpStream.expires_at(deadline);
    auto [connectError, connected] = co_await tcpStream.async_connect(addresses, kUseAwaitable);
    (void)connected;
    if (connectError) co_return failure("connect " + host + ":" + port + ": ", connectError);
    // Order updates go out as they are made, not held back to be merged with later ones.
    boost::system::error_code noDelayError;
    tcpStream.socket().set_option(asio::ip::tcp::no_delay(true), noDelayError);
    if (proxy) {
      if (auto tunnel = co_await connectThroughProxy(*proxy, endpoint)) co_return tunnel;
    }
    if constexpr (Tls) {
      auto& tls = ws_.next_layer();
      if (!SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str())) {
        co_return failure("tls: ", boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                                             asio::error::get_ssl_category()));
      }
      tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
      auto [tlsError] = co_await tls.async_handshake(ssl::stream_base::client, kUseAwaitable);
      if (tlsError) co_return failure("tls: ", tlsError);
    }

    if constexpr (!Tls) {
      // Through a proxy, its own answer comes first.
      if (!proxy) ws_.next_layer().watchFrames(BatchingStream::FramesFrom::AfterHttpAnswer);
    }
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      req.set(http::field::user_agent, "sandbox");
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type response;
    auto [upgradeError] =
        co_await ws_.async_handshake(response, endpoint.hostHeader, endpoint.target, kUseAwaitable);
    if (upgradeError) {
      if (upgradeError == websocket::error::upgrade_declined) {
        co_return OpenFailure{
            "websocket: bad handshake (HTTP " + std::to_string(response.result_int()) + ")",
            static_cast<int>(response.result_int())};
      }
      co_return failure("websocket: ", upgradeError);
    }
    tcpStream.expires_never();
    ws_.text(true);
    co_return std::nullopt;
  }

  asio::awaitable<boost::system::error_code> read(std::string_view& message) override {
    buffer_.clear();
    if constexpr (!Tls) {
      // A message that came whole with an earlier system call is read at once, a bounded
      // number in a row, so that a burst of commands costs one scheduler round, not one each.
      if (readsInARow_ < kMaxReadsInARow && ws_.next_layer().holdsWholeMessage()) {
        ++readsInARow_;
        boost::system::error_code ec;
        ws_.read(buffer_, ec);
        ws_.next_layer().messageRead();
        const auto data = buffer_.data();
        message = std::string_view(static_cast<const char*>(data.data()), data.size());
        co_return ec;
      }
      readsInARow_ = 0;
    }
    // The stream has one expiry for reads and writes: a write's limit, set while no read was
    // pending, would otherwise carry over to this read and end a quiet connection.
    if (!readsLimited_) beast::get_lowest_layer(ws_).expires_never();
    auto [ec, size] = co_await ws_.async_read(buffer_, kUseAwaitable);
    (void)size;
    if constexpr (!Tls) ws_.next_layer().messageRead();
    const auto data = buffer_.data();
    message = std::string_view(static_cast<const char*>(data.data()), data.size());
    co_return ec;
  }

  asio::awaitable<boost::system::error_code> write(
      std::string_view message, std::optional<std::chrono::steady_clock::duration> limit,
      bool more) override {
    if constexpr (!Tls) {
      if (more) co_return gatherMessage(ws_, asio::buffer(message));
      ws_.next_layer().gather(false);
    }
    beast::tcp_stream& tcpStream = beast::get_lowest_layer(ws_);
    if (limit) tcpStream.expires_after(*limit);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(message), kUseAwaitable);
    (void)size;
    if (limit) tcpStream.expires_never();
    co_return ec;
  }

  asio::awaitable<boost::system::error_code> ping() override {
    auto [ec] = co_await ws_.async_ping({}, kUseAwaitable);
    co_return ec;
  }

  std::uint64_t written() const override { return batching().taken(); }

  std::uint64_t acknowledged() override {
    const TcpCounters seen = counters();
    // Without the kernel's word, what it took counts as arrived.
    if (!seen.known) return batching().sent();
    return batching().sent() - std::min<std::uint64_t>(seen.unacknowledged, batching().sent());
  }

  TcpCounters counters() override {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (!socket.is_open()) return {};
    return readTcpCounters(socket.native_handle());
  }

  void limitReads(std::chrono::steady_clock::duration limit) override {
    readsLimited_ = true;
    beast::get_lowest_layer(ws_).expires_after(limit);
  }

  void clearReadLimit() override {
    readsLimited_ = false;
    beast::get_lowest_layer(ws_).expires_never();
  }

  void close() override {
    closed_ = true;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

  void abort() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::linger(true, 0), ignored);
    close();
  }

 private:
  static Transport makeTransport(const asio::any_io_executor& executor) {
    if constexpr (Tls) {
      return Transport(BatchingStream(beast::tcp_stream(executor)), tlsContext());
    } else {
      return Transport(beast::tcp_stream(executor));
    }
  }

  const BatchingStream& batching() const {
    if constexpr (Tls) {
      return ws_.next_layer().next_layer();
    } else {
      return ws_.next_layer();
    }
  }

  // Asks an HTTP proxy for a tunnel to the hub.
  asio::awaitable<std::optional<OpenFailure>> connectThroughProxy(const ProxyEndpoint& proxy,
                                                                  const HubEndpoint& endpoint) {
    beast::tcp_stream& tcpStream = beast::get_lowest_layer(ws_);
    const std::string authority = endpoint.host.find(':') != std::string::npos
                                      ? "[" + endpoint.host + "]:" + endpoint.port
                                      : endpoint.host + ":" + endpoint.port;
    http::request<http::empty_body> request(http::verb::connect, authority, 11);
    request.set(http::field::host, authority);
    if (!proxy.authorization.empty()) {
      request.set(http::field::proxy_authorization, proxy.authorization);
    }
    auto [writeError, written] = co_await http::async_write(tcpStream, request, kUseAwaitable);
    (void)written;
    if (writeError) co_return failure("proxy: ", writeError);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a CONNECT answer has no body: the tunnel follows the header
    auto [readError, read] =
        co_await http::async_read_header(tcpStream, buffer, parser, kUseAwaitable);
    (void)read;
    if (readError) co_return failure("proxy: ", readError);
    if (parser.get().result() != http::status::ok) {
      co_return OpenFailure{"proxy: CONNECT answered " + std::to_string(parser.get().result_int()) +
                            " " + std::string(parser.get().reason())};
    }
    co_return std::nullopt;
  }

  tcp::resolver resolver_;
  websocket::stream<Transport> ws_;
  beast::flat_buffer buffer_;
  bool closed_ = false;
  bool readsLimited_ = false;
  std::size_t readsInARow_ = 0;  // read synchronously since the last asynchronous read
};

}  // namespace sandbox::hub_socket_detail
