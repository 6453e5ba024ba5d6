#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "async/run_context.h"
#include "base/error.h"
#include "base/once_per_key_log.h"
#include "base/random.h"
#include "config/config.h"
#include "protocol/envelope.h"
#include "queues/envelope_queue.h"
#include "queues/order_queue.h"

namespace simdjson::dom {
class parser;
}

namespace sandbox {

// How long the link waits: for the socket to open (proxy and TLS included) and for the hub's
// handshake reply. Once open, the hub is alive while bytes come from it: after `ping` without
// any the link pings it, and after `silence` it is taken for dead and the link is dropped.
// While the reader itself waits (for room for an answer) with bytes unread, the hub cannot send
// more, so its silence counts only after `stalled`. Writes have no time limit: a hub that reads
// slowly but is alive gets everything.
struct HubLimits {
  std::chrono::steady_clock::duration open = std::chrono::seconds(45);
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(5);
  std::chrono::steady_clock::duration ping = std::chrono::seconds(4);
  std::chrono::steady_clock::duration silence = std::chrono::seconds(10);
  std::chrono::steady_clock::duration stalled = std::chrono::seconds(60);
  std::chrono::steady_clock::duration probe = std::chrono::seconds(1);
};

// The service's link to the hub: the outbound queue that every producer fills, the queue of
// route changes, the account order queues, and the cid the hub gave last. One connection runs
// at a time; the queues outlive them all.
class sandboxConn {
 public:
  // The jitter of the reconnection backoff is drawn from the random source.
  sandboxConn(const boost::asio::any_io_executor& executor, RandomSource& random);
  ~sandboxConn();

  // Registers an account's order queue before the first connection; the empty id is the
  // fallback for orders of accounts that have no queue.
  void addAccountRoute(const std::string& accountID, OrderQueue& ch);

  // Decodes an inbound order's payload and puts the command on its account's queue when there
  // is room, never waiting. A command that finds no room is refused at once: the exception
  // returned says the account is busy, and must be sent. An order whose payload cannot be read
  // goes nowhere, logged once per kind of fault. An order for an account the service does not
  // simulate goes nowhere either, and an update of another service on this venue's topics means
  // that two services answer its orders: each is logged once per account id and once per source.
  std::optional<Envelope> routeOrder(Envelope env, std::string_view ownName);
  // The same for a payload already decoded, of that many bytes as it came.
  std::optional<Envelope> routeOrder(Envelope env, Result<OrderPayload> payload,
                                     std::size_t payloadBytes, std::string_view ownName);

  // Runs one connection from the dial to its end: none when the run was cancelled, otherwise
  // the failed step's error ("dial: ", "handshake: ", "subscribe PATTERN: ", "read: ").
  boost::asio::awaitable<Result<void>> connect(RunContext& run, const Config& cfg);

  // Connects again and again, with a jittered exponential backoff, until the run is cancelled.
  boost::asio::awaitable<void> reconnectLoop(RunContext& run, const Config& cfg);

  // Called on the io thread once a connection is subscribed, and when a route change finds its
  // queue full; each time route changes may have been missed.
  std::function<void()> onConnected;
  std::function<void()> onChangeDropped;
  // Called on the io thread before each frame goes out: false holds it back, and the writer
  // stops (the service is stopping, since what the frame may announce cannot be kept).
  std::function<bool()> beforeSend;

  EnvelopeQueue send;
  EnvelopeQueue changesCh;
  std::unordered_map<std::string, OrderQueue*> accountRoutes;
  std::string currentCid;
  HubLimits limits;

 private:
  struct Link;
  // Watches that the hub is alive (pinging it when it is quiet, dropping the link when it stays
  // silent) and closes the socket when the run is cancelled; ends with the connection.
  boost::asio::awaitable<void> monitor(RunContext& run, std::shared_ptr<Link> link);
  // Sends every envelope of the outbound queue until the connection or the run ends. An
  // envelope is kept until the hub's side acknowledged it; at the end, those it did not are put
  // back for the next connection.
  boost::asio::awaitable<void> writer(RunContext& run, std::shared_ptr<Link> link);

  // Hands an inbound envelope to its consumer by its type, dropping the service's own orders;
  // returns the answer to send at once when there is one.
  std::optional<Envelope> dispatch(std::string_view message, std::string_view ownName);

  RandomSource& random_;
  std::unique_ptr<simdjson::dom::parser> parser_;
  OncePerKeyLog unknownAccounts_;
  OncePerKeyLog foreignSources_;
  OncePerKeyLog unreadableOrders_;
};

std::unique_ptr<sandboxConn> newSandboxConn(const boost::asio::any_io_executor& executor,
                                            RandomSource& random);

}  // namespace sandbox
