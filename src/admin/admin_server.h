#pragma once

#include <chrono>
#include <cstddef>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "accounts/account_handle.h"
#include "admin/metrics_page.h"
#include "async/run_context.h"
#include "base/error.h"

namespace sandbox {

struct AdminServerState;

// What the admin API allows a client. A request's header must come within header of waiting
// for it, and the rest of the request (its body) within body after that; the answer then gets
// body again to be written. A deposit waits at most deposit for the account's publisher (then
// it is answered 503 and not applied). At most connections are served at once; more wait
// unaccepted until one ends. Idle connections end within the header limit.
struct AdminLimits {
  std::chrono::steady_clock::duration header = std::chrono::seconds(5);
  std::chrono::steady_clock::duration body = std::chrono::seconds(5);
  std::chrono::steady_clock::duration deposit = std::chrono::seconds(3);
  std::size_t connections = 64;
};

// The admin HTTP API on 127.0.0.1: GET /sandbox/accounts, POST /sandbox/accounts/{id}/deposit,
// POST /sandbox/accounts/{id}/reset and, given a page, GET /metrics, served on the io thread
// with keep-alive, within the limits above. beforeAnswer, when given, runs before each request
// is answered; false answers 503 (the service is stopping, since what the answer may show
// cannot be kept). A failing accept (no descriptors left, say) is retried with a backoff, so the
// listener outlives it. The handles must outlive the server's connections, and the server must
// not outlive the run's io_context.
class adminServer {
 public:
  adminServer(RunContext& run, const AccountHandles& handles, AdminLimits limits = {},
              MetricsPage metricsPage = {}, std::function<bool()> beforeAnswer = {});
  // Closes.
  ~adminServer();
  adminServer(const adminServer&) = delete;
  adminServer& operator=(const adminServer&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port) and accepts connections on the io thread
  // until close, whatever errors an accept meets meanwhile. Errors read
  // "admin listen 127.0.0.1:PORT: reason".
  // Call it before the io thread runs or on it.
  Result<void> serve(std::uint16_t port);
  // The port listened on, once serving.
  std::uint16_t port() const;
  // The address listened on, "127.0.0.1:PORT", once serving.
  std::string address() const;
  // Stops accepting and drops every open connection at once. On the io thread it acts before
  // returning; from another thread it is handed to the io thread.
  void close();

 private:
  std::shared_ptr<AdminServerState> state_;
};

std::unique_ptr<adminServer> newAdminServer(RunContext& run, const AccountHandles& handles,
                                            AdminLimits limits = {}, MetricsPage metricsPage = {},
                                            std::function<bool()> beforeAnswer = {});

}  // namespace sandbox
