// Start-up and shutdown of the service.
#include <fmt/format.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>
#include <vector>

#include "admin_port.h"
#include "admin_server.h"
#include "cli.h"
#include "config.h"
#include "conn.h"
#include "history.h"
#include "log.h"
#include "market_feed.h"
#include "market_price.h"
#include "market_replay.h"
#include "order_manager.h"
#include "position_publisher.h"
#include "route_seed.h"
#include "route_set.h"
#include "route_sync.h"
#include "run_context.h"

namespace asio = boost::asio;

namespace sandbox {
namespace {

using namespace std::chrono_literals;

// Both limits count from the moment their step begins. A failed seed is only logged, while a
// failed history load ends the service.
constexpr auto kSeedDeadline = 3s;
constexpr auto kHistoryDeadline = 120s;

// write may accept only part of the text, so the loop sends what is left and gives up at the first
// error.
void writeStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Runs fn on the io thread and waits for it.
template <typename F>
std::invoke_result_t<F> onIoThread(asio::io_context& io, F fn) {
  // The posted lambda refers to this local task, which holds because the function waits for it to
  // run. Called on the io thread, it would block the very thread that has to run the task. An
  // exception thrown by fn reaches the caller through the future.
  std::packaged_task<std::invoke_result_t<F>()> task(std::move(fn));
  auto done = task.get_future();
  asio::post(io, [&task] { task(); });
  return done.get();
}

// The remaining tasks are abandoned, not awaited; the io thread is joined so that nothing runs
// while the process tears down, and the signals get their default effect again.
void stopIo(asio::io_context& io, std::thread& ioThread, RunContext& run) {
  // stop() makes run() return although the work guard is still held; without it the join would not
  // end.
  io.stop();
  ioThread.join();
  run.releaseSignals();
}

// The calling thread sets everything up and then waits for the reconnect loop, while a single io
// thread runs the coroutines. The result is 1 when the configuration or the history cannot be
// loaded, and 0 once the reconnect loop has ended.
int runService(const CommandLine& commandLine) {
  auto loaded = loadConfig(commandLine.configPath);
  if (!loaded) {
    logLine("config: " + loaded.error().text);
    return 1;
  }
  const Config& cfg = *loaded;
  const std::vector<AccountConfig> accounts = resolvedAccounts(cfg);
  logLine(fmt::format("sandbox: venue={} symbol={} start_price={} tick={} accounts={}", cfg.Venue,
                      cfg.Symbol, fixed2(cfg.StartPrice), fixed2(cfg.TickSize), accounts.size()));

  asio::io_context io;
  RunContext run(io);
  run.captureSignals();
  // Without the guard, run() could return before the first coroutine is spawned.
  auto work = asio::make_work_guard(io);
  // From here on a return has to go through stopIo first: destroying a std::thread that is still
  // joinable terminates the process.
  std::thread ioThread([&io] { io.run(); });

  MarketPrice mktPrice(cfg.StartPrice);
  const auto conn = newSandboxConn(io.get_executor());
  RouteSets routeSets;
  routeSets.reserve(accounts.size());
  AccountHandles handles;
  handles.reserve(accounts.size());
  // The per-account objects live until the io thread is joined.
  std::vector<std::unique_ptr<EnvelopeQueue>> orderQueues;
  // Held by pointer because each order manager is given the address of its queue, which must not
  // change when the vector grows.
  std::vector<std::unique_ptr<FillQueue>> fillQueues;
  std::vector<std::unique_ptr<orderManager>> orderManagers;
  // Also the handles that a repeated account id pushed out of the map: their publishers run on.
  std::vector<std::shared_ptr<accountHandle>> handleOwners;
  for (const AccountConfig& account : accounts) {
    const std::string& id = account.AccountID;
    auto& fills = *fillQueues.emplace_back(
        std::make_unique<FillQueue>(io.get_executor(), kFillQueueCapacity));
    auto& orders = *orderQueues.emplace_back(
        std::make_unique<EnvelopeQueue>(io.get_executor(), kOrderQueueCapacity));
    const auto routes = newRouteSet();
    routeSets.insert_or_assign(id, routes);
    conn->addAccountRoute(id, orders);
    auto& manager = *orderManagers.emplace_back(
        std::make_unique<orderManager>(cfg, conn->send, &fills, mktPrice, io.get_executor()));
    asio::co_spawn(io, manager.run(run, orders), asio::detached);
    // The handle is made from the resolved account id and filed under its own id(), whereas the
    // routes use the configured id, which may be empty.
    const auto handle = newAccountHandle(io.get_executor(), resolvedAccountID(id));
    handleOwners.push_back(handle);
    handles.insert_or_assign(handle->id(), handle);
    asio::co_spawn(io,
                   runPositionPublisher(run, cfg, account, fills, *routes, mktPrice, conn->send,
                                        manager.positions, handle.get()),
                   asio::detached);
    if (id.empty()) {
      logLine("sandbox: single-account mode");
    } else {
      logLine("sandbox: account " + quote(id) + " registered");
    }
  }

  // The admin API, once every account is there; the service runs on without it.
  std::unique_ptr<adminServer> admin;
  if (auto port = loadAdminPort(commandLine.configPath); !port) {
    logLine("sandbox: admin API disabled: " + port.error().text);
  } else {
    admin = newAdminServer(io, handles);
    if (auto served = onIoThread(io, [&] { return admin->serve(*port); }); !served) {
      logLine("sandbox: admin API disabled: " + served.error().text);
      // A null admin tells the shutdown below that there is nothing to close.
      admin.reset();
    }
  }

  // Runs on this thread, so the market and the routes manager start only after seeding has
  // succeeded or failed.
  if (auto seeded =
          seedRoutes(std::chrono::steady_clock::now() + kSeedDeadline, run, cfg, routeSets);
      !seeded) {
    logLine("sandbox: position: initial seed: " + seeded.error().text);
  }

  std::vector<Candle> candles;  // played by the replay, so kept until the io thread is joined
  // The replay needs its candles before it can start, so this mode loads them first and a failure
  // stops the service.
  if (cfg.Mode == "feed") {
    auto loadedHistory =
        loadHistory(FetchContext{run, std::chrono::steady_clock::now() + kHistoryDeadline}, cfg);
    if (!loadedHistory) {
      logLine("sandbox: history: " + loadedHistory.error().text);
      stopIo(io, ioThread, run);
      return 1;
    }
    candles = std::move(*loadedHistory);
    logLine(fmt::format("sandbox: history: loaded {} candles from {} ({} -> {})", candles.size(),
                        cfg.HistorySource, cfg.HistoryStart, cfg.HistoryEnd));
    asio::co_spawn(io, runMarketFromHistory(run, cfg, conn->send, mktPrice, candles),
                   asio::detached);
  } else {
    // Taken for every Mode other than "feed".
    asio::co_spawn(io, runMarket(run, cfg, conn->send, mktPrice), asio::detached);
  }
  asio::co_spawn(io, runRoutesManager(run, cfg, routeSets, conn->changesCh), asio::detached);
  // Blocks this thread until the reconnect loop ends, which sets how long the service runs; the
  // other coroutines are detached and nobody waits for them.
  asio::co_spawn(io, conn->reconnectLoop(run, cfg), asio::use_future).get();

  logLine("sandbox: stopped");
  // Has to come before stopIo: once the io context is stopped, the posted task would not run and
  // onIoThread would wait forever.
  if (admin) onIoThread(io, [&] { admin->close(); });
  stopIo(io, ioThread, run);
  return 0;
}

}  // namespace
}  // namespace sandbox

int main(int argc, char** argv) {
  // Skips the program name. With argc at 0 both ends of the range are argv, so the list is empty.
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = sandbox::parseCommandLine(args);
  // The parser may answer with a text and an exit status instead of a command line; then no
  // service is started.
  if (const auto* exit = std::get_if<sandbox::CommandLineExit>(&parsed)) {
    sandbox::writeStderr(exit->text);
    return exit->status;
  }
  return sandbox::runService(std::get<sandbox::CommandLine>(parsed));
}
