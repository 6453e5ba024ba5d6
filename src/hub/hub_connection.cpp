#include "hub/hub_connection.h"

#include <simdjson.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>

#include "async/clock.h"
#include "async/task.h"
#include "async/wait_any.h"
#include "base/log.h"
#include "base/random.h"
#include "hub/hub_endpoint.h"
#include "hub/hub_socket.h"
#include "hub/reconnect_backoff.h"
#include "protocol/order_payload.h"
#include "protocol/topics.h"

namespace sandbox {

namespace asio = boost::asio;

// One connection: its socket, and events that tell its tasks that it has ended and that its
// writer is done. Shared by the connecting task, the watcher and the writer.
struct sandboxConn::Link {
  Link(const asio::any_io_executor& executor, bool tls)
      : socket(makeHubSocket(executor, tls)), ended(executor), writerDone(executor) {}

  void end() {
    socket->close();
    ended.open();
  }

  std::unique_ptr<HubSocket> socket;
  OneShotEvent ended;
  OneShotEvent writerDone;
};

sandboxConn::sandboxConn(const asio::any_io_executor& executor, RandomSource& random)
    : send(executor, kOutboundCapacity),
      changesCh(executor, kChangesCapacity),
      random_(random),
      parser_(std::make_unique<simdjson::dom::parser>()) {}

sandboxConn::~sandboxConn() = default;

std::unique_ptr<sandboxConn> newSandboxConn(const asio::any_io_executor& executor,
                                            RandomSource& random) {
  return std::make_unique<sandboxConn>(executor, random);
}

void sandboxConn::addAccountRoute(const std::string& accountID, OrderQueue& ch) {
  accountRoutes.insert_or_assign(accountID, &ch);
}

void sandboxConn::routeOrder(Envelope env) {
  auto payload = decodeOrderPayload(env.Payload, *parser_);
  if (!payload) return;
  auto it =
      payload->AccountID.empty() ? accountRoutes.end() : accountRoutes.find(payload->AccountID);
  if (it == accountRoutes.end()) it = accountRoutes.find("");
  if (it == accountRoutes.end()) return;
  const std::size_t bytes = env.Topic.size() + env.Payload.size();
  it->second->tryPush(OrderCommand{std::move(env.Topic), std::move(*payload), bytes});
}

void sandboxConn::dispatch(std::string_view message, std::string_view ownName) {
  auto env = decodeEnvelope(message, *parser_);
  if (!env) return;
  if (env->Type == "order") {
    // The service's own order updates come back through its subscription; the order managers
    // would only ignore them, so they take no room on an account's queue.
    if (!ownName.empty() && env->Source == ownName) return;
    routeOrder(std::move(*env));
  } else if (env->Type == "changes") {
    changesCh.tryPush(std::move(*env));
  }
}

asio::awaitable<void> sandboxConn::watcher(RunContext& run, std::shared_ptr<Link> link) {
  co_await waitAnyOrCancelled(run, link->ended.asyncWait(asio::deferred));
  if (run.cancelled()) link->socket->close();
}

asio::awaitable<void> sandboxConn::writer(RunContext& run, std::shared_ptr<Link> link) {
  // Envelopes written since the last flush, oldest first: while more wait in the queue, their
  // frames are gathered and go out with the last one in one system call. Until that is done
  // they are kept, to be put back for the next connection if it fails.
  std::vector<Envelope> unflushed;
  const auto putBack = [&] {
    while (!unflushed.empty()) {
      send.giveBack(std::move(unflushed.back()));
      unflushed.pop_back();
    }
  };
  for (;;) {
    Envelope env;
    // Without waiting while envelopes are queued; the pop ends with the run or the connection.
    if (!send.tryPop(env)) {
      auto next = co_await send.pop(run, &link->ended);
      if (!next) break;
      env = std::move(*next);
    }
    if (run.cancelled() || link->ended.isOpen()) {
      send.giveBack(std::move(env));
      break;
    }
    const bool more = send.size() > 0 && unflushed.size() + 1 < kMaxMessagesPerSend;
    const std::string frame = encodePubFrame(env);
    unflushed.push_back(std::move(env));
    const boost::system::error_code ec = co_await link->socket->write(frame, limits.write, more);
    if (ec) {
      logLine("sandbox: write: " + ec.message());
      // Not written: the next connection sends them first. A WebSocket peer drops a frame it
      // got only part of; frames of the batch that did arrive come again with the same ids.
      putBack();
      link->socket->close();
      break;
    }
    if (!more) unflushed.clear();
  }
  putBack();
  if (run.cancelled()) link->socket->close();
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
  spawnTask(run, "hub watcher", watcher(run, link));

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
        co_await link->socket->write(encodeSubscribeFrame(pattern), limits.write, false);
    if (ec) {
      co_return finish(fail("subscribe " + pattern + ": " + ec.message()));
    }
  }
  logLine("sandbox: connected cid=" + logValue(currentCid) + ", subscribed to order." + cfg.Venue +
          ".>, changes." + cfg.Venue + ".>, and expiry." + cfg.Venue + ".>");

  spawnTask(run, "hub writer", writer(run, link));

  boost::system::error_code readError;
  for (;;) {
    readError = co_await link->socket->read(message);
    if (readError) break;
    dispatch(message, cfg.Name);
  }
  link->end();
  // The writer gives back what it took but could not write before the next connection starts.
  co_await link->writerDone.asyncWait(asio::as_tuple(asio::use_awaitable));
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
    if (!result) {
      logLine("sandbox: " + result.error().text + " — reconnecting in " +
              std::to_string(wait.count()) + "ms");
    }
    if (!co_await sleepUnlessCancelled(run, steadyClock(), wait)) co_return;
  }
}

}  // namespace sandbox
