/*
 * Runs one hub connection as three detached tasks around a shared State. Once open() has finished
 * the handshake, subscribe and publish put frames on the outbound queue for writeLoop, while
 * readLoop fills the inbound queue that next and tryNext empty. The ended event ties them
 * together: a read or write error, a cancelled run or close() goes through State::end, which
 * closes the socket and wakes whoever waits. Each task holds the State by shared pointer, so it
 * may outlive the HubClient for a moment.
 */
#include "hub_client.h"

#include <simdjson.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>

#include "async/bounded_queue.h"
#include "async/one_shot_event.h"
#include "hub/hub_endpoint.h"
#include "hub/hub_socket.h"

namespace sandbox::ctl {

namespace asio = boost::asio;

// The member order matters: the queues take their capacities from options, which must be
// initialized before them.
struct HubClient::State {
  State(RunContext& runContext, HubClientOptions opts)
      : run(runContext),
        options(std::move(opts)),
        outbound(run.io().get_executor(), options.outboundCapacity),
        inbound(run.io().get_executor(), options.inboundCapacity),
        ended(run.io().get_executor()) {}

  // Ends the connection; the first cause given is the one reported.
  void end(std::optional<Error> why) {
    // Only the first call records a cause, even if that is none. After close() the reader's error
    // from the closed socket is therefore ignored, and callers see "hub connection closed" rather
    // than a read failure.
    if (!ended.isOpen()) failure = std::move(why);
    if (socket) socket->close();
    ended.open();
  }

  // A recorded failure takes precedence over a cancelled run, and a plain close comes last.
  Error endedError() const {
    if (failure) return wrap("hub connection ended: ", *failure);
    if (run.cancelled()) return Error{"cancelled"};
    return Error{"hub connection closed"};
  }

  // Held by reference, so the run must outlive the tasks as well as the client.
  RunContext& run;
  const HubClientOptions options;
  // Null until open() creates it, which is why end() tests it.
  std::unique_ptr<HubSocket> socket;
  BoundedQueue<std::string> outbound;
  BoundedQueue<Received> inbound;
  OneShotEvent ended;
  std::optional<Error> failure;
  std::string cid;
  bool opened = false;
  // Shared by the handshake and readLoop, which never overlap because the reader starts after the
  // reply is decoded.
  simdjson::dom::parser parser;
};

// Closes the socket when the run is cancelled, which ends the reader and the writer.
asio::awaitable<void> HubClient::watch(std::shared_ptr<State> state) {
  // Waiting for the ended event too lets this task finish with the connection instead of holding
  // the State until the run is cancelled.
  auto [order, runError, endError] =
      co_await asio::experimental::make_parallel_group(
          state->run.asyncWaitCancelled(asio::deferred), state->ended.asyncWait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order, (void)runError, (void)endError;
  if (state->run.cancelled()) state->end(std::nullopt);
}

asio::awaitable<void> HubClient::readLoop(std::shared_ptr<State> state) {
  for (;;) {
    std::string_view message;
    const boost::system::error_code ec = co_await state->socket->read(message);
    if (ec) {
      state->end(Error{"read: " + ec.message()});
      co_return;
    }
    // The text is copied because the view is used again for the next read.
    Received item{std::string(message), {}};
    if (state->options.decodeInbound) {
      auto env = decodeEnvelope(message, state->parser);
      if (!env) continue;  // not an envelope: nothing a caller could use
      item.env = std::move(*env);
    }
    // Without a wait while there is room.
    if (state->inbound.tryPush(std::move(item))) continue;
    // While the queue is full this task stops reading, so the pressure passes back to the
    // connection. It gives false once the connection ended or the run was cancelled.
    const bool kept = co_await state->inbound.push(state->run, std::move(item), &state->ended);
    if (!kept) co_return;
  }
}

asio::awaitable<void> HubClient::writeLoop(std::shared_ptr<State> state) {
  // While more frames wait, they are gathered and sent with the last one in one system call.
  std::size_t gathered = 0;
  for (;;) {
    std::string frame;
    // Without a wait while frames are queued.
    if (!state->outbound.tryPop(frame)) {
      std::optional<std::string> next = co_await state->outbound.pop(state->run, &state->ended);
      if (!next) co_return;
      frame = std::move(*next);
    }
    // The connection may have ended while frames were still queued; those are dropped.
    if (state->ended.isOpen()) co_return;
    // Frames are held back only while another is waiting, so the last one always flushes them.
    // With three frames queued, more is true, true, then false; the cap forces a flush when the
    // queue never runs empty.
    const bool more = state->outbound.size() > 0 && gathered + 1 < kMaxMessagesPerSend;
    gathered = more ? gathered + 1 : 0;
    const boost::system::error_code ec =
        co_await state->socket->write(frame, state->options.writeLimit, more);
    if (ec) {
      state->end(Error{"write: " + ec.message()});
      co_return;
    }
  }
}

HubClient::HubClient(RunContext& run, HubClientOptions options)
    : state_(std::make_shared<State>(run, std::move(options))) {}

HubClient::~HubClient() {
  // Ends the tasks without waiting for them; their own pointers keep the State alive until they
  // return.
  close();
}

const std::string& HubClient::name() const {
  return state_->options.name;
}

const std::string& HubClient::cid() const {
  return state_->cid;
}

Envelope HubClient::envelope(std::string type, std::string topic, std::string payload) const {
  return sandbox::envelope(state_->options.name, std::move(type), std::move(topic),
                           std::move(payload));
}

asio::awaitable<Result<void>> HubClient::open() {
  const std::shared_ptr<State> state = state_;
  if (state->opened) co_return fail("open: already opened");
  // Set before any step that can fail, so a client whose open() failed cannot be tried again; a
  // new one is needed.
  state->opened = true;
  const auto endpoint = parseHubURL(state->options.url);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  const auto proxy =
      proxyFromEnvironment(*endpoint, [](const char* name) { return std::getenv(name); });
  if (!proxy) co_return std::unexpected(wrap("proxy: ", proxy.error()));

  const auto executor = state->run.io().get_executor();
  state->socket = makeHubSocket(executor, endpoint->tls);
  // Started before connecting, so that cancelling the run also interrupts the connect and the
  // handshake.
  asio::co_spawn(executor, watch(state), asio::detached);

  const Headers headers = ConnectHeaders(state->options.apiKey, state->options.name, "");
  const auto deadline = std::chrono::steady_clock::now() + state->options.openLimit;
  const std::optional<OpenFailure> failed =
      co_await state->socket->open(*endpoint, *proxy, headers, deadline);
  if (failed) {
    state->end(Error{failed->text});
    // Cancelling closes the socket, which makes the step fail with a misleading text, so the
    // cancellation is reported instead.
    if (state->run.cancelled()) co_return fail("cancelled");
    co_return fail(failed->text);
  }

  std::string_view message;
  state->socket->limitReads(state->options.handshakeLimit);
  const boost::system::error_code readError = co_await state->socket->read(message);
  if (readError) {
    state->end(Error{"handshake: " + readError.message()});
    if (state->run.cancelled()) co_return fail("cancelled");
    co_return fail("handshake: " + readError.message());
  }
  // The limit covers the handshake alone; after it the hub may stay silent for any length of time.
  state->socket->clearReadLimit();
  // A reply that does not decode or has no Ack is accepted, and the cid then stays empty.
  if (const auto reply = decodeEnvelope(message, state->parser); reply && reply->Ack) {
    state->cid = reply->Ack->Reason;
  }
  // The loops start only now, so the reader cannot take the handshake reply. Frames queued before
  // this point wait for the writer.
  asio::co_spawn(executor, readLoop(state), asio::detached);
  asio::co_spawn(executor, writeLoop(state), asio::detached);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> HubClient::subscribe(std::string pattern) {
  const std::shared_ptr<State> state = state_;
  std::string frame = encodeSubscribeFrame(pattern);
  // Success means that the frame is queued, not that it was sent or that the hub accepted it.
  const bool queued = co_await state->outbound.push(state->run, std::move(frame), &state->ended);
  if (!queued) co_return std::unexpected(state->endedError());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> HubClient::publish(Envelope env) {
  const std::shared_ptr<State> state = state_;
  std::string frame = encodePubFrame(env);
  const bool queued = co_await state->outbound.push(state->run, std::move(frame), &state->ended);
  if (!queued) co_return std::unexpected(state->endedError());
  co_return Result<void>{};
}

bool HubClient::tryPublish(const Envelope& env) {
  // Checked here because tryPush is given only the frame and would still accept it after the end.
  if (state_->ended.isOpen() || state_->run.cancelled()) return false;
  return state_->outbound.tryPush(encodePubFrame(env));
}

asio::awaitable<Result<std::optional<Received>>> HubClient::next(
    std::chrono::steady_clock::time_point deadline) {
  const std::shared_ptr<State> state = state_;
  Received item;
  // An envelope that is already there is taken without setting up a timer.
  if (state->inbound.tryPop(item)) co_return std::optional<Received>(std::move(item));
  OneShotEvent timeUp(state->run.io().get_executor());
  timeUp.openAt(deadline);
  for (;;) {
    // The order of the tests is the contract: items first, so that what was received survives the
    // end of the connection, then the end, then the deadline. Even a deadline in the past yields a
    // queued item.
    if (state->inbound.tryPop(item)) co_return std::optional<Received>(std::move(item));
    if (state->ended.isOpen() || state->run.cancelled()) {
      co_return std::unexpected(state->endedError());
    }
    if (timeUp.isOpen()) co_return std::optional<Received>();
    // Waiting as a taker: an item that arrives is left on the queue and taken above.
    state->inbound.enterWaiting();
    // Which wait finished is not looked at, since several may finish together; the loop tests
    // every condition again.
    co_await asio::experimental::make_parallel_group(
        state->inbound.asyncWaitItem(asio::deferred), state->ended.asyncWait(asio::deferred),
        state->run.asyncWaitCancelled(asio::deferred), timeUp.asyncWait(asio::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::as_tuple(asio::use_awaitable));
    state->inbound.leaveWaiting();
  }
}

bool HubClient::tryNext(Received& out) {
  return state_->inbound.tryPop(out);
}

void HubClient::close() {
  state_->end(std::nullopt);
}

}  // namespace sandbox::ctl
