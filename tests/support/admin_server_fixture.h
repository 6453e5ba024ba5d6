#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "accounts/account_handle.h"
#include "accounts/position_tracker.h"
#include "admin/admin_server.h"
#include "async/run_context.h"
#include "config/config.h"
#include "support/io_thread.h"

namespace sandbox::test {

// An admin server on a private io thread, serving accounts whose handles live on that thread
// too. Accounts are added before the server starts.
class AdminServerFixture : public ::testing::Test {
 protected:
  AdminServerFixture();
  ~AdminServerFixture() override;

  // An account; with a snapshot (nothing deposited yet) when withSnapshot.
  void addAccount(const std::string& id, bool withSnapshot);
  // A publisher for the account that applies each deposit it takes, stores the new snapshot
  // and answers with it, until the test ends.
  void startPublisher(const std::string& id);
  // Serves with the limits below, which a test may shorten first.
  void startServer();

  // Read on the io thread.
  double deposited(const std::string& id);
  std::string snapshotJson(const std::string& id);

  IoThread io;
  RunContext run{io.io()};
  Config cfg;
  AccountHandles handles;
  std::map<std::string, positionTracker> trackers;
  AdminLimits limits;
  std::unique_ptr<adminServer> server;
  std::uint16_t port = 0;
};

}  // namespace sandbox::test
