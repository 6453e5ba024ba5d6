#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox::test {

// A scriptable hub for testing how the service connects: a WebSocket server on 127.0.0.1 and
// an ephemeral port that answers each opening request as the test chose, records it, and lets
// the test read the client's frames, send messages and drop the connection. It runs its own
// io thread; every wait is bounded. Connection handles must not outlive the hub.
class FakeHub {
 public:
  // How to answer the opening request of one connection.
  struct Answer {
    // 101 accepts the upgrade; any other status refuses it with that status and the body.
    int status = 101;
    std::string body;
    // Accepted: sent as the first message right after the upgrade; nothing when absent.
    std::optional<std::string> handshake;

    static Answer refuse(int status, std::string body = "refused\n");
    static Answer accept(std::string handshake);
    // Accepts and replies with an envelope whose ack carries the cid as its reason.
    static Answer acceptWithCid(std::string_view cid);
    static Answer acceptSilently();
  };

  class Connection {
   public:
    struct State;
    explicit Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // The headers of the opening request, names in lower case; the values of a repeated name
    // are joined with ", ".
    const std::map<std::string, std::string>& headers() const;
    // One header, whatever the letter case of the name.
    std::optional<std::string> header(std::string_view name) const;
    const std::string& target() const;
    bool accepted() const;

    // The next data message from the client; nullopt after the timeout or once the connection
    // has ended and every message was taken.
    std::optional<std::string> nextFrame(std::chrono::milliseconds timeout) const;
    // Sends a text message; false when the connection is not open or the send failed.
    bool send(std::string_view text) const;
    // Closes the TCP socket without a closing handshake.
    void drop() const;
    // True once the connection has ended, by either side.
    bool waitClosed(std::chrono::milliseconds timeout) const;

   private:
    std::shared_ptr<State> state_;
  };

  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:PORT/ws"
  std::string url() const;

  // Queues the answer for the next connection that has none yet. Connections beyond the queue
  // get the default answer, which is at first acceptWithCid("c-N") for the N-th connection
  // (counting from 1).
  void script(Answer answer);
  void setDefaultAnswer(Answer answer);

  // The index-th connection (from 0) in the order their opening was answered: an accepted
  // one once its handshake message was sent, a refused one once the refusal was sent.
  std::optional<Connection> waitForConnection(std::size_t index, std::chrono::milliseconds timeout);
  std::size_t connectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox::test
