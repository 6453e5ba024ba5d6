#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/envelope.h"

namespace sandbox::test {

// A hub connection for end-to-end tests, to ws://127.0.0.1:PORT/ws. It runs its own io
// thread; every call is bounded and throws std::runtime_error when the connection fails or a
// step does not finish in time. Use one client from one test thread.
class HubClient {
 public:
  // The hub answered the opening request with an HTTP status instead of the upgrade.
  class Refused : public std::runtime_error {
   public:
    Refused(int status, std::string body);
    int status() const { return status_; }
    const std::string& body() const { return body_; }

   private:
    int status_;
    std::string body_;
  };

  // Opens the WebSocket with the given headers and takes the hub's handshake reply (the first
  // message, waited for at most 5 seconds). Throws Refused when the upgrade is refused.
  explicit HubClient(std::uint16_t port, Headers headers = {});
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  // The text of the handshake reply, and the cid its "ack" carries as "reason" (empty when the
  // reply has none).
  const std::string& handshake() const;
  const std::string& cid() const;

  // Subscribes, and returns once the hub has handled the subscription (see sync()).
  void subscribe(std::string_view pattern);
  // Sends {"cmd":"pub","body":ENVELOPE}.
  void publish(const Envelope& env);
  // Sends {"cmd":"pub","body":BODY} with the body as given.
  void publishRaw(std::string_view body);
  // Sends any text message as it is.
  void sendText(std::string_view text);
  // Returns once the hub has handled every frame sent before: a ping whose pong the hub only
  // sends after reading them. After a flood, the hub may need longer than one step.
  void sync(std::chrono::milliseconds within = std::chrono::milliseconds(5000));

  // The next message from the hub; nullopt after the timeout or once the connection ended.
  std::optional<std::string> next(std::chrono::milliseconds timeout);
  // The next envelope for which the predicate holds, skipping (and discarding) other messages;
  // nullopt when none came within the timeout.
  std::optional<Envelope> nextWhere(const std::function<bool(const Envelope&)>& predicate,
                                    std::chrono::milliseconds timeout);

  // Drops the TCP connection without a closing handshake; the hub sees the connection end.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox::test
