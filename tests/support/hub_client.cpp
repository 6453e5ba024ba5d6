/*
 * Connects a test to a hub as a WebSocket client and turns the asynchronous stream into blocking
 * calls. The constructor opens the connection, which starts a reader coroutine for the inbox, and
 * takes the first message as the handshake; next() and nextWhere() pop the later ones. Writes go
 * the other way, from the test thread through run() to the io thread, one at a time under
 * writeMutex. Pongs bypass the inbox: the control callback stores the latest for sync() to
 * compare.
 */
#include "support/hub_client.h"

#include <simdjson.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <mutex>

#include "support/inbox.h"
#include "support/io_thread.h"
#include "support/websocket_io.h"

namespace sandbox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto kStepTimeout = std::chrono::milliseconds(5000);

}  // namespace

HubClient::Refused::Refused(int status, std::string body)
    : std::runtime_error("hub client: upgrade refused with status " + std::to_string(status)),
      status_(status),
      body_(std::move(body)) {}

struct HubClient::Impl {
  Impl() : ws(thread.io()) {}
  // The reader uses ws and inbox, so the io thread must stop before they are destroyed.
  ~Impl() { thread.stop(); }

  asio::awaitable<void> open(std::uint16_t port, Headers headers);
  asio::awaitable<void> ping(std::string token);
  void onControlFrame(websocket::frame_type kind, std::string_view payload);
  // Runs one write on the io thread; writes never overlap.
  void write(std::string text, std::string_view what);

  IoThread thread;
  WebSocket ws;
  Inbox inbox;
  std::mutex writeMutex;
  std::string handshake;
  std::string cid;
  simdjson::dom::parser parser;

  std::mutex pongMutex;
  std::condition_variable pongArrived;
  // The payload of the latest pong, guarded by pongMutex. It stays set, so a pong that comes
  // before sync() starts waiting is not missed.
  std::string lastPong;
  std::uint64_t pings = 0;
};

asio::awaitable<void> HubClient::Impl::open(std::uint16_t port, Headers headers) {
  auto& tcp = beast::get_lowest_layer(ws);
  tcp.expires_after(kStepTimeout);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  if (auto [ec] = co_await tcp.async_connect(endpoint, asio::as_tuple(asio::use_awaitable)); ec) {
    throw std::runtime_error("hub client: connect: " + ec.message());
  }
  // From here the WebSocket stream's own timeouts apply; the TCP deadline would cut the connection
  // off 5 seconds after connecting began.
  tcp.expires_never();
  tcp.socket().set_option(asio::ip::tcp::no_delay(true));
  websocket::stream_base::timeout timeouts =
      websocket::stream_base::timeout::suggested(beast::role_type::client);
  timeouts.handshake_timeout = kStepTimeout;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    onControlFrame(kind, payload);
  });
  websocket::response_type response;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  if (auto [ec] =
          co_await ws.async_handshake(response, host, "/ws", asio::as_tuple(asio::use_awaitable));
      ec) {
    // Here the server did answer, but with a status other than 101, and the exception carries that
    // status and body to the test.
    if (ec == websocket::error::upgrade_declined) {
      throw Refused(static_cast<int>(response.result_int()), response.body());
    }
    throw std::runtime_error("hub client: handshake: " + ec.message());
  }
  // The control callback runs only while a read is active, so sync() depends on this reader to see
  // its pong.
  asio::co_spawn(ws.get_executor(), readAllMessages(ws, inbox), asio::detached);
}

void HubClient::Impl::onControlFrame(websocket::frame_type kind, std::string_view payload) {
  if (kind != websocket::frame_type::pong) return;
  const std::lock_guard lock(pongMutex);
  lastPong = payload;
  pongArrived.notify_all();
}

asio::awaitable<void> HubClient::Impl::ping(std::string token) {
  auto [ec] = co_await ws.async_ping(websocket::ping_data(token.c_str()),
                                     asio::as_tuple(asio::use_awaitable));
  if (ec) throw std::runtime_error("hub client: ping: " + ec.message());
}

void HubClient::Impl::write(std::string text, std::string_view what) {
  const std::lock_guard lock(writeMutex);
  const boost::system::error_code ec =
      thread.run(writeText(ws, std::move(text)), kStepTimeout, what);
  if (ec) throw std::runtime_error(std::string(what) + ": " + ec.message());
}

HubClient::HubClient(std::uint16_t port, Headers headers) : impl_(std::make_unique<Impl>()) {
  // Connecting and the WebSocket handshake have 5 seconds each, hence twice the step here.
  impl_->thread.run(impl_->open(port, std::move(headers)), 2 * kStepTimeout, "hub client: open");
  auto reply = impl_->inbox.pop(kStepTimeout);
  if (!reply) throw std::runtime_error("hub client: no handshake reply");
  impl_->handshake = std::move(*reply);
  // A reply that does not decode or has no ack leaves cid empty and is no error.
  if (auto env = decodeEnvelope(impl_->handshake, impl_->parser); env && env->Ack) {
    impl_->cid = env->Ack->Reason;
  }
}

HubClient::~HubClient() = default;

const std::string& HubClient::handshake() const {
  return impl_->handshake;
}

const std::string& HubClient::cid() const {
  return impl_->cid;
}

void HubClient::subscribe(std::string_view pattern) {
  impl_->write(encodeSubscribeFrame(pattern), "hub client: subscribe");
  sync();
}

void HubClient::publish(const Envelope& env) {
  impl_->write(encodePubFrame(env), "hub client: publish");
}

// The body is pasted in unchecked, so a test can send malformed JSON; a body of 1 gives
// {"cmd":"pub","body":1}.
void HubClient::publishRaw(std::string_view body) {
  impl_->write(R"({"cmd":"pub","body":)" + std::string(body) + "}", "hub client: publish");
}

void HubClient::sendText(std::string_view text) {
  impl_->write(std::string(text), "hub client: send");
}

void HubClient::sync(std::chrono::milliseconds within) {
  std::string token;
  {
    // Taking the write lock puts the ping on the wire after the frames written before it.
    const std::lock_guard lock(impl_->writeMutex);
    token = "sync-" + std::to_string(++impl_->pings);
    impl_->thread.run(impl_->ping(token), kStepTimeout, "hub client: ping");
  }
  std::unique_lock lock(impl_->pongMutex);
  // Only the pong for this token counts: while waiting for sync-2, a late sync-1 does not end the
  // wait.
  if (!impl_->pongArrived.wait_for(lock, within, [&] { return impl_->lastPong == token; })) {
    throw std::runtime_error("hub client: no pong for " + token);
  }
}

std::optional<std::string> HubClient::next(std::chrono::milliseconds timeout) {
  return impl_->inbox.pop(timeout);
}

std::optional<Envelope> HubClient::nextWhere(const std::function<bool(const Envelope&)>& predicate,
                                             std::chrono::milliseconds timeout) {
  // Fixed once, so messages that do not match cannot extend the wait: with 1000 ms, a mismatch
  // after 300 ms leaves 700. A timeout of zero returns nullopt even if messages are queued.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    const auto message = impl_->inbox.pop(left);
    if (!message) return std::nullopt;
    if (auto env = decodeEnvelope(*message, impl_->parser); env && predicate(*env)) {
      return std::move(*env);
    }
  }
}

void HubClient::close() {
  impl_->thread.call(
      [this] {
        beast::error_code ignored;
        beast::get_lowest_layer(impl_->ws).socket().close(ignored);
      },
      kStepTimeout, "hub client: close");
  // Returns once the inbox is closed or 5 seconds have passed; a timeout is not reported.
  impl_->inbox.waitClosed(kStepTimeout);
}

}  // namespace sandbox::test
