#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/run_context.h"
#include "base/error.h"
#include "protocol/envelope.h"

namespace sandbox::ctl {

struct HubClientOptions {
  std::string url;     // ws:// or wss://
  std::string apiKey;  // sent as "Authorization: Bearer KEY" when not empty
  // X-Service-Name towards the hub and the source of every envelope made by envelope(). The
  // hub may refuse a second live connection with the same name.
  std::string name;
  std::size_t outboundCapacity = 4096;  // frames waiting for the writer
  std::size_t inboundCapacity = 4096;   // envelopes waiting for the caller
  // Off for a caller that reads the message texts itself: every message is then handed over
  // as its text alone, with an empty envelope, and none is decoded on the way.
  bool decodeInbound = true;
  // Connect, TLS and upgrade together; then the hub's handshake reply; then each write.
  std::chrono::steady_clock::duration openLimit = std::chrono::seconds(10);
  std::chrono::steady_clock::duration handshakeLimit = std::chrono::seconds(5);
  std::chrono::steady_clock::duration writeLimit = std::chrono::seconds(5);
};

// One inbound envelope and the message text it came in (the envelope stays empty when the
// client does not decode).
struct Received {
  std::string text;
  Envelope env;
};

// A client of the hub over one WebSocket: it subscribes, publishes and reads envelopes. One
// writer task sends the frames of a bounded queue in the order they were queued (the hub
// handles a connection's frames in order, so a subscription queued before a publication is in
// force when the hub routes that publication); one reader task decodes every message into a
// bounded queue and waits for room rather than dropping anything. Cancelling the run or
// close() ends the connection. Use it on its executor's thread only; it is not reconnected
// after it ends.
class HubClient {
 public:
  HubClient(RunContext& run, HubClientOptions options);
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  // Opens the WebSocket and takes the hub's handshake reply. Errors are the failed step's
  // text, without the URL (it may carry a password): "connect 127.0.0.1:8080: Connection
  // refused", "websocket: bad handshake (HTTP 409)", "handshake: ...".
  boost::asio::awaitable<Result<void>> open();

  const std::string& name() const;
  // The connection id the hub gave in its handshake reply; empty when it gave none.
  const std::string& cid() const;

  // A new envelope with this client's name as its source.
  Envelope envelope(std::string type, std::string topic, std::string payload) const;

  // Queue a frame, waiting for room. They fail once the connection has ended or the run is
  // cancelled.
  boost::asio::awaitable<Result<void>> subscribe(std::string pattern);
  boost::asio::awaitable<Result<void>> publish(Envelope env);
  // Queues the publication when there is room at this moment and the connection is open.
  bool tryPublish(const Envelope& env);

  // The next inbound envelope; nullopt when none came before the deadline. Once the run is
  // cancelled or the connection has ended, what was received is still given, then it fails.
  boost::asio::awaitable<Result<std::optional<Received>>> next(
      std::chrono::steady_clock::time_point deadline =
          std::chrono::steady_clock::time_point::max());

  // Takes an envelope that has already come, without waiting.
  bool tryNext(Received& out);

  // Ends the connection; envelopes not yet taken can still be read. Closing twice is harmless.
  void close();

 private:
  struct State;
  // The client's tasks; they share its state, so none outlives what it uses.
  static boost::asio::awaitable<void> watch(std::shared_ptr<State> state);
  static boost::asio::awaitable<void> readLoop(std::shared_ptr<State> state);
  static boost::asio::awaitable<void> writeLoop(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace sandbox::ctl
