#include "hub/hub_connection.h"

#include <simdjson.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "async/clock.h"
#include "async/ring_buffer.h"
#include "async/task.h"
#include "async/wait_any.h"
#include "base/log.h"
#include "base/random.h"
#include "hub/hub_endpoint.h"
#include "hub/hub_socket.h"
#include "hub/reconnect_backoff.h"
#include "json/reader.h"
#include "metrics/service_metrics.h"
#include "protocol/order_command.h"
#include "protocol/order_payload.h"
#include "protocol/order_source.h"
#include "protocol/order_updates.h"
#include "protocol/topics.h"

namespace sandbox {

namespace asio = boost::asio;

// One connection: its socket, and events that tell its tasks that it has ended and that its
// writer is done. Shared by the connecting task, the monitor and the writer.
struct sandboxConn::Link {
  Link(const asio::any_io_executor& executor, bool tls)
      : socket(makeHubSocket(executor, tls)), ended(executor), writerDone(executor) {}

  // Ends the connection. Notes first how far the hub's side acknowledged what was written, then
  // closes with a reset: an envelope it did not acknowledge is sent again on the next
  // connection, and the reset makes sure the hub never gets it from this one too.
  void end(std::string why = {}) {
    if (ended.isOpen()) return;
    acknowledged = socket->acknowledged();
    unread = socket->counters().unread;
    reason = std::move(why);
    socket->abort();
    ended.open();
  }

  // Ends the connection at the service's stop: what was written still goes out.
  void stop() {
    if (ended.isOpen()) return;
    acknowledged = socket->acknowledged();
    socket->close();
    ended.open();
  }

  std::unique_ptr<HubSocket> socket;
  OneShotEvent ended;
  OneShotEvent writerDone;
  bool open = false;               // the WebSocket is open
  bool pinging = false;            // a ping is on its way
  bool readerWaits = false;        // the reader waits for room for an answer
  std::uint64_t acknowledged = 0;  // at the end: see HubSocket::acknowledged
  std::uint64_t unread = 0;        // at the end: bytes from the hub not read
  std::string reason;              // why the service ended the connection, when it did
};

namespace {

constexpr std::uint64_t kNotWritten = std::numeric_limits<std::uint64_t>::max();
// The most room the writer keeps for its frames between them.
constexpr std::size_t kKeptFrameBytes = 64 * 1024;
// Account ids and sources come from the hub: the log names this many of each, then stops.
constexpr std::size_t kNamedAtMost = 100;

long long milliseconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

}  // namespace

sandboxConn::sandboxConn(const asio::any_io_executor& executor, RandomSource& random)
    : send(executor, kOutboundCapacity, kOutboundBytes),
      changesCh(executor, kChangesCapacity),
      random_(random),
      parser_(std::make_unique<simdjson::dom::parser>()),
      unknownAccounts_(kNamedAtMost,
                       "sandbox: orders for further unknown accounts are dropped without a log "
                       "line"),
      foreignSources_(kNamedAtMost,
                      "sandbox: order updates of further sources on this venue are not logged"),
      unreadableOrders_(kNamedAtMost,
                        "sandbox: orders with further kinds of unreadable payloads are dropped "
                        "without a log line") {}

sandboxConn::~sandboxConn() = default;

std::unique_ptr<sandboxConn> newSandboxConn(const asio::any_io_executor& executor,
                                            RandomSource& random) {
  return std::make_unique<sandboxConn>(executor, random);
}

void sandboxConn::addAccountRoute(const std::string& accountID, OrderQueue& ch) {
  accountRoutes.insert_or_assign(accountID, &ch);
}

std::optional<Envelope> sandboxConn::routeOrder(Envelope env, std::string_view ownName) {
  auto payload = decodeOrderPayload(env.Payload, *parser_);
  const std::size_t bytes = env.Payload.size();
  return routeOrder(std::move(env), std::move(payload), bytes, ownName);
}

std::optional<Envelope> sandboxConn::routeOrder(Envelope env, Result<OrderPayload> payload,
                                                std::size_t payloadBytes,
                                                std::string_view ownName) {
  if (!payload) {
    const std::string& fault = payload.error().text;
    unreadableOrders_.note(fault, [&] {
      return "sandbox: order on " + logValue(env.Topic) +
             " dropped: its payload cannot be read: " + logValue(fault) +
             " (logged once per kind of fault)";
    });
    return std::nullopt;
  }
  const CommandKind kind = commandKindOf(env.Topic);
  const bool asks = asksSomething(kind, *payload);
  if (!asks && !payload->Status.empty()) {
    foreignSources_.note(env.Source, [&] {
      return "sandbox: WARNING: \"" + logValue(env.Source) +
             "\" also answers this venue's orders (" + logValue(env.Topic) +
             "): two services on one venue execute every order twice; give each its own venue";
    });
  }
  auto it =
      payload->AccountID.empty() ? accountRoutes.end() : accountRoutes.find(payload->AccountID);
  if (it == accountRoutes.end()) it = accountRoutes.find("");
  if (it == accountRoutes.end()) {
    if (asks) {
      unknownAccounts_.note(payload->AccountID, [&] {
        return "sandbox: orders for account \"" + logValue(payload->AccountID) +
               "\" are dropped: the service does not simulate it (see `accounts:` in the "
               "configuration)";
      });
    }
    return std::nullopt;
  }
  if (asks) serviceMetrics().ordersReceived.add(kind);
  const std::size_t bytes = env.Topic.size() + payloadBytes;
  OrderCommand command{std::move(env.Topic), std::move(*payload), bytes};
  if (it->second->tryPush(std::move(command))) return std::nullopt;
  if (!asks) return std::nullopt;
  serviceMetrics().exceptions.add(RefusalReason::AccountBusy);
  const CommandTarget target = targetOf(command.topic);
  Result<Envelope> refusal = buildException(ownName, target.baseTopic, std::move(command.payload),
                                            target.action, kAccountBusy);
  if (!sendable(refusal)) return std::nullopt;
  return std::move(*refusal);
}

std::optional<Envelope> sandboxConn::dispatch(std::string_view message, std::string_view ownName) {
  const auto root = parseJson(*parser_, message);
  if (!root) return std::nullopt;
  // The service's own order updates come back through its subscription; the order managers
  // would only ignore them, so they are dropped before anything of them is decoded.
  if (isOrderFrom(*root, ownName)) return std::nullopt;
  std::optional<JsonValue> payload;
  auto env = readEnvelope(*root, payload);
  if (!env) return std::nullopt;
  if (env->Type == "order") {
    if (!ownName.empty() && env->Source == ownName) return std::nullopt;
    if (!payload) return routeOrder(std::move(*env), ownName);
    // The payload is decoded from the envelope's document: the text is parsed once.
    auto order = readOrderPayload(*payload);
    const std::size_t bytes = compactText(*payload).size();
    return routeOrder(std::move(*env), std::move(order), bytes, ownName);
  }
  if (env->Type != "changes") return std::nullopt;
  if (payload) env->Payload = compactText(*payload);
  if (!changesCh.tryPush(std::move(*env)) && onChangeDropped) onChangeDropped();
  return std::nullopt;
}

asio::awaitable<void> sandboxConn::monitor(RunContext& run, std::shared_ptr<Link> link) {
  const auto executor = co_await asio::this_coro::executor;
  // Any byte from the hub shows it alive: the kernel counts them even while the reader waits.
  std::uint64_t received = 0;
  auto heard = std::chrono::steady_clock::now();
  for (;;) {
    asio::steady_timer tick(executor, limits.probe);
    co_await waitAnyOrCancelled(run, tick.async_wait(asio::deferred),
                                link->ended.asyncWait(asio::deferred));
    if (run.cancelled()) {
      link->stop();
      co_return;
    }
    if (link->ended.isOpen()) co_return;
    const TcpCounters seen = link->socket->counters();
    const auto now = std::chrono::steady_clock::now();
    if (!link->open || !seen.known || seen.received != received) {
      received = seen.received;
      heard = now;
      continue;
    }
    const auto quiet = now - heard;
    // While the reader waits with bytes unread, the hub's silence may be the service's own
    // doing: the hub can send nothing more once the service's buffer is full.
    if (link->readerWaits && seen.unread > 0) {
      if (quiet >= limits.stalled) {
        link->end("hub read nothing for " + std::to_string(milliseconds(quiet)) +
                  "ms while the service waited to read");
        co_return;
      }
      continue;
    }
    if (quiet >= limits.silence) {
      link->end("hub silent for " + std::to_string(milliseconds(quiet)) + "ms");
      co_return;
    }
    if (quiet >= limits.ping && !link->pinging) {
      link->pinging = true;
      spawnTask(run, "hub ping", [](std::shared_ptr<Link> pinged) -> asio::awaitable<void> {
        co_await pinged->socket->ping();
        pinged->pinging = false;
      }(link));
    }
  }
}

asio::awaitable<void> sandboxConn::writer(RunContext& run, std::shared_ptr<Link> link) {
  const auto executor = co_await asio::this_coro::executor;
  // Envelopes written, oldest first, each with its end on the wire; dropped from the front
  // once the hub's side acknowledged them. While more wait in the queue, frames are gathered
  // and go out with the last one in one system call.
  struct Written {
    Envelope env;
    std::uint64_t end = kNotWritten;
  };
  // A ring, not a deque: a deque of items this large allocates a block for each.
  RingBuffer<Written> kept;
  const auto forgetAcknowledged = [&](std::uint64_t acknowledged) {
    while (!kept.empty() && kept.front().end <= acknowledged) kept.pop_front();
  };
  std::size_t gathered = 0;
  bool yielded = false;  // since the last system call
  std::string frame;     // reused: its room stays from one frame to the next
  for (;;) {
    Envelope env;
    // Without waiting while envelopes are queued; the pop ends with the run or the connection.
    if (!send.tryPop(env)) {
      auto next = co_await send.pop(run, &link->ended);
      if (!next) break;
      env = std::move(*next);
    }
    if (send.size() == 0 && !yielded && gathered + 1 < kMaxMessagesPerSend) {
      // The last one queued: the tasks that are ready to run go first, once per system call,
      // so that what they queue now (an order's account and position after its update) goes
      // out with it.
      yielded = true;
      co_await asio::post(executor, asio::use_awaitable);
    }
    if (run.cancelled() || link->ended.isOpen() || (beforeSend && !beforeSend())) {
      send.giveBack(std::move(env));
      break;
    }
    const bool more = send.size() > 0 && gathered + 1 < kMaxMessagesPerSend;
    gathered = more ? gathered + 1 : 0;
    yielded = yielded && more;
    // A rare large frame does not stay held.
    if (frame.capacity() > kKeptFrameBytes) frame = std::string();
    frame.clear();
    appendPubFrame(env, frame);
    const EnvelopeFamily family = envelopeFamily(env.Type);
    kept.push_back({std::move(env)});
    const boost::system::error_code ec = co_await link->socket->write(frame, std::nullopt, more);
    if (ec) {
      if (!link->ended.isOpen()) logLine("sandbox: write: " + ec.message());
      break;
    }
    serviceMetrics().envelopesPublished.add(family);
    kept.back().end = link->socket->written();
    if (!more && kept.size() >= kMaxMessagesPerSend) {
      forgetAcknowledged(link->socket->acknowledged());
    }
  }
  if (run.cancelled()) {
    link->stop();
  } else {
    link->end();
  }
  forgetAcknowledged(link->acknowledged);
  if (!kept.empty() && !run.cancelled()) {
    logLine("sandbox: " + std::to_string(kept.size()) +
            " envelopes not acknowledged by the hub's side; they go again on the next connection");
  }
  // Oldest at the head: the next connection sends them first, in their order.
  while (!kept.empty()) send.giveBack(kept.pop_back().env);
  link->writerDone.open();
}

asio::awaitable<Result<void>> sandboxConn::connect(RunContext& run, const Config& cfg) {
  const auto executor = co_await asio::this_coro::executor;
  const auto endpoint = parseHubURL(cfg.LumoraWSURL);
  if (!endpoint) co_return std::unexpected(wrap("dial: ", endpoint.error()));
  const auto proxy =
      proxyFromEnvironment(*endpoint, [](const char* name) { return std::getenv(name); });
  if (!proxy) co_return std::unexpected(wrap("dial: proxy: ", proxy.error()));

  const auto link = std::make_shared<Link>(executor, endpoint->tls);
  spawnTask(run, "hub monitor", monitor(run, link));

  const auto finish = [&](Result<void> result) -> Result<void> {
    link->end();
    if (run.cancelled()) return {};
    return result;
  };

  const Headers headers = ConnectHeaders(cfg.LumoraAPIKey, cfg.Name, currentCid);
  if (auto failed = co_await link->socket->open(*endpoint, *proxy, headers,
                                                std::chrono::steady_clock::now() + limits.open)) {
    if (!run.cancelled() && (failed->status == 409 || failed->status == 400)) {
      logLine("sandbox: REJECTED (" + std::to_string(failed->status) +
              "): dial refused for service " + quote(cfg.Name) +
              " — check for a duplicate process or a misconfigured name; will keep retrying");
    }
    co_return finish(fail("dial: " + failed->text));
  }

  link->open = true;
  std::string_view message;
  link->socket->limitReads(limits.handshake);
  if (const auto ec = co_await link->socket->read(message)) {
    co_return finish(fail("handshake: " + ec.message()));
  }
  link->socket->clearReadLimit();
  if (const auto reply = decodeEnvelope(message, *parser_); reply && reply->Ack) {
    currentCid = reply->Ack->Reason;
  }

  for (const std::string& pattern : subscriptionPatterns(cfg.Venue)) {
    const boost::system::error_code ec =
        co_await link->socket->write(encodeSubscribeFrame(pattern), std::nullopt, false);
    if (ec) {
      co_return finish(fail("subscribe " + pattern + ": " + ec.message()));
    }
  }
  logLine("sandbox: connected cid=" + logValue(currentCid) + ", subscribed to order." + cfg.Venue +
          ".>, changes." + cfg.Venue + ".>, and expiry." + cfg.Venue + ".>");
  if (onConnected) onConnected();
  ServiceMetrics& metrics = serviceMetrics();
  metrics.hubConnects.add();
  metrics.hubLinkUp.set(1);
  metrics.hubReconnectBackoffSeconds.set(0);

  spawnTask(run, "hub writer", writer(run, link));

  boost::system::error_code readError;
  for (;;) {
    readError = co_await link->socket->read(message);
    if (readError) break;
    std::optional<Envelope> reply = dispatch(message, cfg.Name);
    // A refusal waits for room while the connection lasts; then it is kept for the next one.
    if (reply && !send.tryPush(std::move(*reply))) {
      link->readerWaits = true;
      const bool queued = co_await send.pushOrKeep(run, *reply, &link->ended);
      link->readerWaits = false;
      if (!queued && !run.cancelled()) send.giveBack(std::move(*reply));
    }
  }
  link->end();
  metrics.hubLinkUp.set(0);
  // The writer gives back what the hub's side did not get before the next connection starts.
  co_await link->writerDone.asyncWait(asio::as_tuple(asio::use_awaitable));
  if (link->unread > 0 && !run.cancelled()) {
    logLine("sandbox: " + std::to_string(link->unread) +
            " bytes from the hub were not read when the link was dropped");
  }
  if (!link->reason.empty()) co_return finish(fail(link->reason));
  co_return finish(fail("read: " + readError.message()));
}

asio::awaitable<void> sandboxConn::reconnectLoop(RunContext& run, const Config& cfg) {
  ReconnectBackoff backoff(cfg.ReconnectBaseMs, cfg.ReconnectMaxMs);
  for (;;) {
    if (run.cancelled()) co_return;
    const auto started = std::chrono::steady_clock::now();
    const auto result = co_await connect(run, cfg);
    if (run.cancelled()) co_return;
    // The line names the wait that follows, jitter and reset after a long connection included.
    const auto wait = backoff.next(std::chrono::steady_clock::now() - started, random_.uniform());
    serviceMetrics().hubReconnects.add();
    serviceMetrics().hubReconnectBackoffSeconds.set(std::chrono::duration<double>(wait).count());
    if (!result) {
      logLine("sandbox: " + result.error().text + " — reconnecting in " +
              std::to_string(wait.count()) + "ms");
    }
    if (!co_await sleepUnlessCancelled(run, steadyClock(), wait)) co_return;
  }
}

}  // namespace sandbox
