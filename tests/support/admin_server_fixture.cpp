/*
 * Stands in for the account side of the service, so that tests can drive the admin server alone. A
 * request travels from the server through the account's handle to a publisher coroutine, which
 * changes the tracker, stores a new snapshot and replies with it. Later reads hop to the io thread
 * through io.call, but adding accounts touches the maps directly and so has to come first.
 */
#include "support/admin_server_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>

#include "accounts/account_payload.h"

namespace sandbox::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

void storeSnapshot(const Config& cfg, accountHandle& handle, const positionTracker& tracker) {
  const AccountConfig account{.AccountID = handle.id()};
  handle.store(cfg, buildAccountPayload(cfg, account, tracker.cash(), {}), tracker);
}

asio::awaitable<void> publishChanges(RunContext& run, const Config& cfg, accountHandle& handle,
                                     positionTracker& tracker) {
  for (;;) {
    auto request = co_await handle.requests().pop(run);
    if (!request) co_return;
    // A withdrawn request is dropped before the tracker changes, so its deposit is not booked.
    if (request->reply->withdrawn) continue;
    if (request->kind == accountRequest::Reset) {
      tracker = positionTracker();
    } else {
      tracker.deposit(request->amount);
    }
    // The snapshot is stored before the view is read, so the reply already shows this change.
    storeSnapshot(cfg, handle, tracker);
    request->reply->view.tryPush(handle.view());
  }
}

}  // namespace

AdminServerFixture::AdminServerFixture() {
  cfg.Venue = "sandbox-venue";
  cfg.StartingBalance = 1000;
}

AdminServerFixture::~AdminServerFixture() {
  // Cancelling first lets waiting publishers finish while the io thread still runs. The server is
  // null if the test never started it.
  run.cancel();
  if (server) io.call([this] { server->close(); }, 5s, "close the admin server");
  io.stop();
}

void AdminServerFixture::addAccount(const std::string& id, bool withSnapshot) {
  auto handle = newAccountHandle(io.io().get_executor(), id);
  if (withSnapshot) storeSnapshot(cfg, *handle, trackers[id]);
  handles.emplace(id, std::move(handle));
}

void AdminServerFixture::startPublisher(const std::string& id) {
  // The coroutine keeps references into both maps; adding further accounts leaves them valid,
  // since std::map does not move its elements.
  asio::co_spawn(io.io(), publishChanges(run, cfg, *handles.at(id), trackers[id]), asio::detached);
}

void AdminServerFixture::startServer() {
  server = newAdminServer(run, handles, limits);
  port = io.call(
      [this] {
        const auto served = server->serve(0);
        if (!served) throw std::runtime_error(served.error().text);
        return server->port();
      },
      5s, "start the admin server");
}

double AdminServerFixture::deposited(const std::string& id) {
  return io.call([this, &id] { return trackers[id].deposited(); }, 5s, "read the tracker");
}

std::string AdminServerFixture::snapshotJson(const std::string& id) {
  return io.call([this, &id] { return encodeAccountView(*handles.at(id)->view()).value(); }, 5s,
                 "read the snapshot");
}

}  // namespace sandbox::test
