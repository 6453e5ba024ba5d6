#pragma once

#include <chrono>

#include <cstdint>
#include <memory>

#include "accounts/account_handle.h"
#include "async/run_context.h"
#include "base/error.h"

namespace sandbox {

struct AdminServerState;

// How long the admin API waits: for a request's header, and for the account's publisher to take
// a deposit (after that the request is answered 503 and the deposit is not applied).
struct AdminLimits {
  std::chrono::steady_clock::duration header = std::chrono::seconds(5);
  std::chrono::steady_clock::duration deposit = std::chrono::seconds(3);
};

// The admin HTTP API on 127.0.0.1: GET /sandbox/accounts and
// POST /sandbox/accounts/{id}/deposit, served on the io thread with keep-alive. A request's
// header must arrive within the header limit of waiting for it. The handles must outlive the
// server's connections, and the server must not outlive the run's io_context.
class adminServer {
 public:
  adminServer(RunContext& run, const AccountHandles& handles, AdminLimits limits = {});
  // Closes.
  ~adminServer();
  adminServer(const adminServer&) = delete;
  adminServer& operator=(const adminServer&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port) and accepts connections on the io thread
  // until close. Errors read "admin listen: reason". Call it before the io thread runs or on it.
  Result<void> serve(std::uint16_t port);
  // The port listened on, once serving.
  std::uint16_t port() const;
  // Stops accepting and drops every open connection at once. On the io thread it acts before
  // returning; from another thread it is handed to the io thread.
  void close();

 private:
  std::shared_ptr<AdminServerState> state_;
};

std::unique_ptr<adminServer> newAdminServer(RunContext& run, const AccountHandles& handles,
                                            AdminLimits limits = {});

}  // namespace sandbox
