#include "ws_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

#include "async/batching_stream.h"
#include "base/log.h"
#include "hub_protocol.h"
#include "outbox.h"

namespace sandbox::devhub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using Request = http::request<http::string_body>;

constexpr auto kRefusalWriteTimeout = std::chrono::seconds(5);

// Messages a connection may have waiting before the oldest are dropped: a few tenths of a
// second of a fast feed.
constexpr std::size_t kOutboxCapacity = 16384;

// The most messages sent with one system call.
constexpr std::size_t kMaxBatch = 256;

// The most messages read in a row without a trip through the scheduler, so that the writers
// get their turn.
constexpr std::size_t kMaxReadsInARow = 256;

constexpr std::string_view kServiceNameHeader = "X-Service-Name";

class WsSession final : public Subscriber, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream stream, Hub& hub, bool verbose)
      : ws_(std::move(stream)),
        hub_(hub),
        verbose_(verbose),
        outbox_(ws_.get_executor(), kOutboxCapacity) {}

  asio::awaitable<void> run(Request request);

  void deliver(const std::shared_ptr<const std::string>& message) override {
    if (outbox_.push(message) || warnedSlow_) return;
    warnedSlow_ = true;
    logLine("devhub: cid=" + cid_ + " reads too slowly; dropping its oldest messages");
  }

 private:
  asio::awaitable<void> refuse(const Request& request);
  asio::awaitable<void> readLoop();
  // Holds the session alive until the writer ends.
  asio::awaitable<void> writeLoop(std::shared_ptr<WsSession> keepAlive);
  void handleFrame(std::string_view text);
  // Yields to the reader for as long as it keeps adding to the outbox, so that a burst of
  // messages is written as one batch.
  asio::awaitable<void> letBacklogGrow();
  // Writes the message and the backlog behind it, up to a batch, with one system call; false
  // when the connection failed.
  asio::awaitable<bool> writeBatch(std::shared_ptr<const std::string> message);
  // Ends both loops: the writer through its outbox, and whatever I/O is pending.
  void stop();

  // Handles a message just read.
  void took(beast::flat_buffer& buffer, std::size_t size);

  websocket::stream<BatchingStream> ws_;
  Hub& hub_;
  const bool verbose_;
  Outbox outbox_;
  HubFrameReader frames_;
  std::string name_;
  std::string cid_;
  bool warnedSlow_ = false;
};

asio::awaitable<void> WsSession::run(Request request) {
  name_ = std::string(request[kServiceNameHeader]);
  const std::optional<std::string> cid = hub_.join(*this, name_);
  if (!cid) {
    logLine("devhub: refused name=" + quote(name_) + ": a live connection has that name");
    co_await refuse(request);
    co_return;
  }
  cid_ = *cid;
  // A connection that can no longer be written to is still read to its end: what the peer sent
  // before it broke is forwarded.
  ws_.next_layer().keepReadingAfterWriteFailure();
  // The request is read already: every byte from here on belongs to a frame.
  ws_.next_layer().watchFrames(BatchingStream::FramesFrom::Now);
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.text(true);
  if (auto [ec] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable)); ec) {
    hub_.leave(*this);
    logLine("devhub: accept name=" + quote(name_) + ": " + ec.message());
    co_return;
  }
  logLine("devhub: connected cid=" + cid_ + " name=" + quote(name_));
  deliver(std::make_shared<const std::string>(encodeHandshakeReply(cid_)));
  asio::co_spawn(ws_.get_executor(), writeLoop(shared_from_this()), asio::detached);
  co_await readLoop();
  hub_.leave(*this);
  stop();
  std::string line = "devhub: disconnected cid=" + cid_ + " name=" + quote(name_);
  if (outbox_.dropped() > 0) line += " dropped=" + std::to_string(outbox_.dropped());
  logLine(line);
}

asio::awaitable<void> WsSession::refuse(const Request& request) {
  http::response<http::string_body> response{http::status::conflict, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = "service name " + quote(name_) + " is already connected\n";
  response.prepare_payload();
  beast::tcp_stream& stream = beast::get_lowest_layer(ws_);
  stream.expires_after(kRefusalWriteTimeout);
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> WsSession::readLoop() {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    took(buffer, size);
    // The messages that came whole with the same system call are read at once.
    for (std::size_t n = 0; n < kMaxReadsInARow && ws_.next_layer().holdsWholeMessage(); ++n) {
      beast::error_code failed;
      size = ws_.read(buffer, failed);
      if (failed) co_return;
      took(buffer, size);
    }
  }
}

void WsSession::took(beast::flat_buffer& buffer, std::size_t size) {
  ws_.next_layer().messageRead();
  handleFrame(std::string_view(static_cast<const char*>(buffer.data().data()), size));
  buffer.consume(size);
}

void WsSession::handleFrame(std::string_view text) {
  if (verbose_) logLine("devhub: cid=" + cid_ + " in: " + std::string(text));
  ++hub_.traffic().framesIn;
  auto command = frames_.read(text);
  if (!command) {
    if (verbose_) logLine("devhub: cid=" + cid_ + " ignored frame: " + command.error().text);
    return;
  }
  if (auto* sub = std::get_if<SubscribeCommand>(&*command)) {
    hub_.subscribe(*this, std::move(sub->pattern));
    return;
  }
  auto& pub = std::get<PublishCommand>(*command);
  const std::size_t reached =
      hub_.publish(pub.topic, std::make_shared<const std::string>(pub.body));
  if (verbose_) {
    logLine("devhub: cid=" + cid_ + " published " + quote(pub.topic) + " to " +
            std::to_string(reached) + " connection(s)");
  }
}

asio::awaitable<void> WsSession::letBacklogGrow() {
  for (std::size_t waiting = outbox_.size(); waiting < kMaxBatch;) {
    co_await asio::post(ws_.get_executor(), asio::use_awaitable);
    if (outbox_.size() == waiting) co_return;
    waiting = outbox_.size();
  }
}

asio::awaitable<void> WsSession::writeLoop([[maybe_unused]] std::shared_ptr<WsSession> keepAlive) {
  while (std::shared_ptr<const std::string> message = co_await outbox_.next()) {
    co_await letBacklogGrow();
    if (!co_await writeBatch(std::move(message)) || ws_.next_layer().writeFailed()) {
      break;
    }
  }
  // The reader goes on until its own end.
  outbox_.close();
}

asio::awaitable<bool> WsSession::writeBatch(std::shared_ptr<const std::string> message) {
  // Every message but the last is only gathered; the last one sends them all.
  for (std::size_t rest = std::min(outbox_.size(), kMaxBatch - 1);; --rest) {
    if (verbose_) logLine("devhub: cid=" + cid_ + " out: " + *message);
    ++hub_.traffic().framesOut;
    if (rest == 0) break;
    if (gatherMessage(ws_, asio::buffer(*message))) co_return false;
    message = outbox_.take();
  }
  ws_.next_layer().gather(false);
  auto [ec, size] =
      co_await ws_.async_write(asio::buffer(*message), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

void WsSession::stop() {
  outbox_.close();
  beast::get_lowest_layer(ws_).cancel();
}

}  // namespace

asio::awaitable<void> serveWebSocket(beast::tcp_stream stream, Request request, Hub& hub,
                                     bool verbose) {
  const auto session = std::make_shared<WsSession>(std::move(stream), hub, verbose);
  co_await session->run(std::move(request));
}

}  // namespace sandbox::devhub
