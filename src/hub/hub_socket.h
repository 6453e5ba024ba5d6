#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hub/hub_endpoint.h"
#include "hub/tcp_counters.h"
#include "protocol/envelope.h"

namespace sandbox {

// Why opening the WebSocket failed; status is the HTTP status when the hub answered the
// upgrade request with something else than 101, else 0.
struct OpenFailure {
  std::string text;
  int status = 0;
};

// The most messages a writer gathers with `more` before a write sends them all.
inline constexpr std::size_t kMaxMessagesPerSend = 64;

// One WebSocket to the hub, over TCP or TLS. One task reads, one task writes, and any task
// may close it; closing ends every pending operation.
class HubSocket {
 public:
  virtual ~HubSocket() = default;

  // Connects (through the proxy when one is given), runs TLS for wss with the certificate and
  // host name verified, and upgrades to WebSocket with the given headers; all of it must be
  // done by the deadline.
  virtual boost::asio::awaitable<std::optional<OpenFailure>> open(
      const HubEndpoint& endpoint, const std::optional<ProxyEndpoint>& proxy,
      const Headers& headers, std::chrono::steady_clock::time_point deadline) = 0;

  // Reads one data message; the text stays valid until the next read.
  virtual boost::asio::awaitable<boost::system::error_code> read(std::string_view& message) = 0;

  // Sends one text message, failing when it is not done within the limit (when one is given).
  // With `more`, another message follows at once: over TCP this one is only gathered (the call
  // completes at once) and goes out with the next write made without `more`, in one system
  // call.
  virtual boost::asio::awaitable<boost::system::error_code> write(
      std::string_view message, std::optional<std::chrono::steady_clock::duration> limit,
      bool more) = 0;

  // Sends a ping, which a live hub answers with a pong.
  virtual boost::asio::awaitable<boost::system::error_code> ping() = 0;

  // Positions in the stream of bytes sent on the wire since the socket opened: just past the
  // last byte it took to write (a message written ends at or before it), and the position before
  // which the hub's side acknowledged every byte. A message that ends at or before the second
  // has arrived at the hub, whatever happens to the connection afterwards.
  virtual std::uint64_t written() const = 0;
  virtual std::uint64_t acknowledged() = 0;

  // What the kernel knows of the connection: bytes received, not yet read, not acknowledged.
  virtual TcpCounters counters() = 0;

  // Bounds the next reads (the handshake reply); clearReadLimit removes the bound.
  virtual void limitReads(std::chrono::steady_clock::duration limit) = 0;
  virtual void clearReadLimit() = 0;

  // Closes the socket without a closing handshake. Closing twice is harmless.
  virtual void close() = 0;
  // Closes with a reset: what was written and not yet acknowledged never arrives afterwards,
  // and what arrived and was not read is discarded.
  virtual void abort() = 0;
};

std::unique_ptr<HubSocket> makeHubSocket(const boost::asio::any_io_executor& executor, bool tls);
// The wss form alone (compiled apart: it is the larger of the two).
std::unique_ptr<HubSocket> makeTlsHubSocket(const boost::asio::any_io_executor& executor);

}  // namespace sandbox
