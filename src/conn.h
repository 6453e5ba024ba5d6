#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <unordered_map>

#include "config.h"
#include "error.h"
#include "queues.h"
#include "run_context.h"
#include "wire.h"

namespace simdjson::dom {
class parser;
}

namespace sandbox {

// The service's link to the hub: the outbound queue that every producer fills, the queue of
// route changes, the account order queues, and the cid the hub gave last. One connection runs
// at a time; the queues outlive them all.
class sandboxConn {
 public:
  explicit sandboxConn(const boost::asio::any_io_executor& executor);
  ~sandboxConn();

  // Registers an account's order queue before the first connection; the empty id is the
  // fallback for orders of accounts that have no queue.
  void addAccountRoute(const std::string& accountID, EnvelopeQueue& ch);

  // Puts an inbound order on its account's queue when there is room, never waiting.
  void routeOrder(Envelope env);

  // Runs one connection from the dial to its end: none when the run was cancelled, otherwise
  // the failed step's error ("dial: ", "handshake: ", "subscribe PATTERN: ", "read: ").
  boost::asio::awaitable<Result<void>> connect(RunContext& run, const Config& cfg);

  // Connects again and again, with a jittered exponential backoff, until the run is cancelled.
  boost::asio::awaitable<void> reconnectLoop(RunContext& run, const Config& cfg);

  EnvelopeQueue send;
  EnvelopeQueue changesCh;
  std::unordered_map<std::string, EnvelopeQueue*> accountRoutes;
  std::string currentCid;

 private:
  struct Link;
  // Closes the connection's socket when the run is cancelled; ends with the connection.
  static boost::asio::awaitable<void> watcher(RunContext& run, std::shared_ptr<Link> link);
  // Sends every envelope of the outbound queue until the connection or the run ends.
  boost::asio::awaitable<void> writer(RunContext& run, std::shared_ptr<Link> link);

  // Hands an inbound envelope to its consumer by its type, dropping the service's own orders.
  void dispatch(std::string_view message, std::string_view ownName);

  std::unique_ptr<simdjson::dom::parser> parser_;
};

std::unique_ptr<sandboxConn> newSandboxConn(const boost::asio::any_io_executor& executor);

}  // namespace sandbox
