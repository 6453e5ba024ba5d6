/*
 * Accepts loopback WebSocket clients on an io thread and answers each upgrade request from a queue
 * of scripted answers, then from a default. acceptLoop() starts one serve() coroutine per client;
 * serve() reads the request, takes its answer, refuses or upgrades, and hands the connection's
 * state to record(). From then on the test thread reaches that state through Connection handles:
 * it pops frames from the inbox and passes sends and closes back to the io thread. The mutex in
 * Impl guards the answers, the request count and the list of recorded connections.
 */
#include "support/fake_hub.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "protocol/envelope.h"
#include "support/header_map.h"
#include "support/inbox.h"
#include "support/io_thread.h"
#include "support/websocket_io.h"

namespace sandbox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr auto kStepTimeout = std::chrono::milliseconds(5000);

}  // namespace

// The status must differ from 101, since serve() takes 101 as an acceptance and would then ignore
// the body.
FakeHub::Answer FakeHub::Answer::refuse(int status, std::string body) {
  return Answer{.status = status, .body = std::move(body)};
}

FakeHub::Answer FakeHub::Answer::accept(std::string handshake) {
  return Answer{.handshake = std::move(handshake)};
}

// The cid travels in the ack's Reason, which is where HubClient looks for it when it reads the
// first message.
FakeHub::Answer FakeHub::Answer::acceptWithCid(std::string_view cid) {
  Envelope reply = envelope("fakehub", "ack", "", "null");
  reply.Ack = AckMeta{.ForID = "", .Status = "ok", .Reason = std::string(cid)};
  std::string text;
  encodeEnvelope(reply, text);
  return accept(std::move(text));
}

FakeHub::Answer FakeHub::Answer::acceptSilently() {
  return Answer{};
}

// Shared by serve(), the hub's list and the handles. The io thread fills headers, target and
// accepted before record() publishes the state under the mutex, and does not change them
// afterwards, so handles read them without a lock.
struct FakeHub::Connection::State {
  State(tcp::socket socket, IoThread& io) : ws(std::move(socket)), thread(io) {}

  WebSocket ws;
  IoThread& thread;
  std::map<std::string, std::string> headers;
  std::string target;
  bool accepted = false;
  Inbox frames;
  // Held for a whole write, because a WebSocket stream allows one message write at a time.
  std::mutex writeMutex;
};

const std::map<std::string, std::string>& FakeHub::Connection::headers() const {
  return state_->headers;
}

std::optional<std::string> FakeHub::Connection::header(std::string_view name) const {
  // headerMap() stored the names in lower case, so "X-Id" is looked up as "x-id".
  const auto it = state_->headers.find(lowerCase(name));
  if (it == state_->headers.end()) return std::nullopt;
  return it->second;
}

const std::string& FakeHub::Connection::target() const {
  return state_->target;
}

bool FakeHub::Connection::accepted() const {
  return state_->accepted;
}

std::optional<std::string> FakeHub::Connection::nextFrame(std::chrono::milliseconds timeout) const {
  return state_->frames.pop(timeout);
}

bool FakeHub::Connection::send(std::string_view text) const {
  if (!state_->accepted) return false;
  const std::lock_guard lock(state_->writeMutex);
  return !state_->thread.run(writeText(state_->ws, std::string(text)), kStepTimeout,
                             "fake hub: send");
}

void FakeHub::Connection::drop() const {
  // The close runs on the io thread because the reader uses the same socket there. The captured
  // pointer keeps the state alive until the close has run.
  state_->thread.call(
      [state = state_] {
        beast::error_code ignored;
        beast::get_lowest_layer(state->ws).socket().close(ignored);
      },
      kStepTimeout, "fake hub: drop");
}

bool FakeHub::Connection::waitClosed(std::chrono::milliseconds timeout) const {
  return state_->frames.waitClosed(timeout);
}

struct FakeHub::Impl {
  Impl()
      : acceptor(thread.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        port(acceptor.local_endpoint().port()) {}
  // Stops the io thread before the members go away, since its coroutines use the acceptor, the
  // mutex and the connection states.
  ~Impl() { thread.stop(); }

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(std::shared_ptr<Connection::State> state);
  asio::awaitable<void> refuse(Connection::State& state, const http::request<http::string_body>&,
                               const Answer& answer);
  Answer nextAnswer();
  void record(std::shared_ptr<Connection::State> state);

  IoThread thread;
  tcp::acceptor acceptor;
  const std::uint16_t port;
  mutable std::mutex mutex;
  std::condition_variable recorded;
  std::deque<Answer> scripts;
  std::optional<Answer> defaultAnswer;
  std::size_t requests = 0;
  std::vector<std::shared_ptr<Connection::State>> connections;
};

asio::awaitable<void> FakeHub::Impl::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(),
                   serve(std::make_shared<Connection::State>(std::move(socket), thread)),
                   asio::detached);
  }
}

FakeHub::Answer FakeHub::Impl::nextAnswer() {
  const std::lock_guard lock(mutex);
  // Scripted answers count too: after one scripted answer, the second request gets "c-2".
  ++requests;
  if (!scripts.empty()) {
    Answer answer = std::move(scripts.front());
    scripts.pop_front();
    return answer;
  }
  if (defaultAnswer) return *defaultAnswer;
  return Answer::acceptWithCid("c-" + std::to_string(requests));
}

void FakeHub::Impl::record(std::shared_ptr<Connection::State> state) {
  const std::lock_guard lock(mutex);
  connections.push_back(std::move(state));
  recorded.notify_all();
}

asio::awaitable<void> FakeHub::Impl::serve(std::shared_ptr<Connection::State> state) {
  auto& stream = state->ws.next_layer();
  stream.socket().set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // Bounds reading the request. A client that fails to send one in time is dropped here without
  // using up a scripted answer or being recorded.
  stream.expires_after(kStepTimeout);
  if (auto [ec, size] =
          co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
      ec) {
    co_return;
  }
  // The deadline set above would otherwise still be in force during the WebSocket session.
  stream.expires_never();
  state->headers = headerMap(request.base());
  state->target = std::string(request.target());
  const Answer answer = nextAnswer();
  if (answer.status != 101) {
    co_await refuse(*state, request, answer);
    record(std::move(state));
    co_return;
  }
  if (auto [ec] = co_await state->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
      ec) {
    // A failed upgrade is still recorded, with accepted false; closing the inbox keeps nextFrame()
    // from waiting for messages that cannot come.
    state->frames.close();
    record(std::move(state));
    co_return;
  }
  // The reader gets plain references. This coroutine keeps the state alive at first, and later the
  // hub's list does, which only ever grows.
  asio::co_spawn(acceptor.get_executor(), readAllMessages(state->ws, state->frames),
                 asio::detached);
  if (answer.handshake) co_await writeText(state->ws, *answer.handshake);
  // Set after the handshake was written and before record(), so no send() from a test can overlap
  // that first write.
  state->accepted = true;
  record(std::move(state));
}

asio::awaitable<void> FakeHub::Impl::refuse(Connection::State& state,
                                            const http::request<http::string_body>& request,
                                            const Answer& answer) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                             request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = answer.body;
  response.prepare_payload();
  auto& stream = state.ws.next_layer();
  stream.expires_after(kStepTimeout);
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
  state.frames.close();
}

FakeHub::FakeHub() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->thread.io(), impl_->acceptLoop(), asio::detached);
}

FakeHub::~FakeHub() = default;

std::uint16_t FakeHub::port() const {
  return impl_->port;
}

std::string FakeHub::url() const {
  return "ws://127.0.0.1:" + std::to_string(port()) + "/ws";
}

void FakeHub::script(Answer answer) {
  const std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(answer));
}

void FakeHub::setDefaultAnswer(Answer answer) {
  const std::lock_guard lock(impl_->mutex);
  impl_->defaultAnswer = std::move(answer);
}

std::optional<FakeHub::Connection> FakeHub::waitForConnection(std::size_t index,
                                                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Index 0 needs one recorded connection, index 2 needs three. The predicate is checked before
  // waiting, so a connection recorded earlier is returned at once.
  if (!impl_->recorded.wait_for(lock, timeout, [&] { return impl_->connections.size() > index; })) {
    return std::nullopt;
  }
  return Connection(impl_->connections[index]);
}

std::size_t FakeHub::connectionCount() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

}  // namespace sandbox::test
