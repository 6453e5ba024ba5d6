#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>

#include "account_handle.h"
#include "error.h"

namespace sandbox {

struct adminServerState;

// The admin HTTP API on 127.0.0.1: GET /sandbox/accounts and
// POST /sandbox/accounts/{id}/deposit, served on the io thread with keep-alive. A request's
// header must arrive within 5 seconds of waiting for it. The handles must outlive the server's
// connections, and the server must not outlive the io_context.
class adminServer {
 public:
  adminServer(boost::asio::io_context& io, const AccountHandles& handles);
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
  std::shared_ptr<adminServerState> state_;
};

std::unique_ptr<adminServer> newAdminServer(boost::asio::io_context& io,
                                            const AccountHandles& handles);

}  // namespace sandbox
