// Start-up and shutdown of the service, in the order the steps must happen: the io thread and
// the accounts first (so nothing that arrives is lost), the admin API, the route seed and the
// history on the main thread while the io thread already runs, then the market and the routes,
// and last the hub link, whose end is the end of the service.
#include "app/service.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "accounts/position_publisher.h"
#include "accounts/route_resync.h"
#include "accounts/route_seed.h"
#include "accounts/route_set.h"
#include "accounts/routes_manager.h"
#include "admin/admin_server.h"
#include "app/kept_accounts.h"
#include "async/clock.h"
#include "async/run_context.h"
#include "async/task.h"
#include "base/last_book.h"
#include "base/last_market_price.h"
#include "base/log.h"
#include "base/random.h"
#include "base/stop_signals.h"
#include "config/admin_manifest.h"
#include "config/config.h"
#include "hub/hub_connection.h"
#include "market/history.h"
#include "market/market_feed.h"
#include "market/market_replay.h"
#include "metrics/service_exposition.h"
#include "orders/order_manager.h"

namespace asio = boost::asio;

namespace sandbox {
namespace {

using namespace std::chrono_literals;

constexpr auto kHistoryDeadline = 120s;

// Runs fn on the io thread and waits for it.
template <typename F>
std::invoke_result_t<F> onIoThread(asio::io_context& io, F fn) {
  std::packaged_task<std::invoke_result_t<F>()> task(std::move(fn));
  auto done = task.get_future();
  asio::post(io, [&task] { task(); });
  return done.get();
}

// A stream of draws of its own for one consumer: with `random_seed`, derived from it and the
// stream's name, so a run repeats; without, seeded unpredictably.
RandomSource randomFor(const Config& cfg, std::string_view stream) {
  if (cfg.RandomSeed == 0) return RandomSource();
  return RandomSource(streamSeed(static_cast<std::uint64_t>(cfg.RandomSeed), stream));
}

// What one simulated account runs on: its queues, its ledger, its order side and its
// publisher's handle. With a state file, the ledger goes on from the account kept there.
struct Account {
  Account(RunContext& run, const Config& cfg, sandboxConn& conn, MarketPrice& mktPrice,
          const LastBook& lastBook, AccountConfig accountConfig, KeptState& kept,
          const AccountRecord& restored)
      : config(std::move(accountConfig)),
        random(randomFor(cfg, "orders/" + config.AccountID)),
        orders(run.io().get_executor(), kOrderQueueCapacity, kOrderQueueBytes),
        fills(run.io().get_executor(), kFillQueueCapacity),
        routes(newRouteSet()),
        ledger(cfg, resolvedAccountID(config.AccountID), *routes, positions, margin, &kept,
               restored),
        manager(cfg, conn.send, &fills, mktPrice, positions, steadyClock(), random,
                run.io().get_executor(), &lastBook, &margin, &ledger),
        handle(newAccountHandle(run.io().get_executor(), ledger.accountID())) {}

  const AccountConfig config;
  RandomSource random;  // the fill delays and partial splits of the account's orders
  OrderQueue orders;
  FillQueue fills;
  Positions positions;   // kept by the ledger, read by the order side's reduce-only rule
  MarginAccount margin;  // kept by the ledger, read by the order side's margin check
  std::shared_ptr<routeSet> routes;
  AccountLedger ledger;
  orderManager manager;
  std::shared_ptr<accountHandle> handle;
};

// The service's objects, in the order they are built; they live until the io thread has been
// joined, so no abandoned task outlives what it uses.
class Service {
 public:
  Service(const CommandLine& commandLine, const Config& cfg, AccountStore* store)
      : commandLine_(commandLine),
        cfg_(cfg),
        store_(store),
        run_(io_),
        work_(asio::make_work_guard(io_)),
        mktPrice_(cfg.StartPrice),
        funding_(cfg, fundingRandom_, cfg.Mode == "feed" ? &marketTime_ : nullptr),
        conn_(newSandboxConn(io_.get_executor(), linkRandom_)) {}

  int run() {
    run_.captureSignals();
    // Only the io thread takes SIGINT and SIGTERM: this thread waits on futures and the
    // threads it starts from here on wait on their own, and a signal handed to one of them
    // might not be acted on until that wait ends.
    blockStopSignals();
    ioThread_ = std::thread([this] {
      unblockStopSignals();
      io_.run();
    });
    startAccounts();
    startAdmin();
    resync_ = std::make_unique<RouteResync>(run_, cfg_, routeSets_, seedRoutesOnce());
    conn_->onConnected = [this] { resync_->afterConnection(); };
    conn_->onChangeDropped = [this] { resync_->afterDroppedChange(); };
    if (!startMarket()) {
      stopIo();
      return 1;
    }
    spawnTask(run_, "routes manager", runRoutesManager(run_, cfg_, routeSets_, conn_->changesCh));
    runHubLink();

    logLine("sandbox: stopped");
    if (admin_) onIoThread(io_, [&] { admin_->close(); });
    stopIo();
    return run_.failed() ? 1 : 0;
  }

 private:
  // Every account's order intake and publisher run before the link can deliver anything.
  void startAccounts() {
    for (AccountConfig& config : resolvedAccounts(cfg_)) {
      const AccountRecord restored = keptAccount(store_, cfg_, resolvedAccountID(config.AccountID));
      Account& account = *accounts_.emplace_back(std::make_unique<Account>(
          run_, cfg_, *conn_, mktPrice_, lastBook_, std::move(config), kept_, restored));
      const std::string& id = account.config.AccountID;
      routeSets_.insert_or_assign(id, account.routes);
      conn_->addAccountRoute(id, account.orders);
      // A repeated account id pushes the earlier handle out of the map; its publisher runs on.
      handles_.insert_or_assign(account.handle->id(), account.handle);
      spawnTask(run_, "order intake", account.manager.run(run_, account.orders));
      spawnTask(run_, "position publisher",
                runPositionPublisher(run_, cfg_, account.config, account.fills, *account.routes,
                                     mktPrice_, conn_->send, account.ledger, funding_,
                                     account.handle.get(), steadyClock()));
      if (id.empty()) {
        logLine("sandbox: single-account mode");
      } else {
        logLine("sandbox: account " + quote(id) + " registered");
      }
    }
    reportUnconfiguredAccounts(store_, handles_);
    if (kept_.on()) {
      // Nothing goes out on the link that the file has not kept.
      conn_->beforeSend = [this] { return kept_.commit(); };
      spawnTask(run_, "state commits", runStateCommits(run_, kept_, steadyClock()));
    }
  }

  // The admin API, once every account is there; the service runs on without it.
  void startAdmin() {
    auto port = loadAdminPort(commandLine_.configPath);
    if (!port) {
      logLine("sandbox: admin API disabled: " + port.error().text);
      return;
    }
    std::function<bool()> beforeAnswer;
    if (kept_.on()) beforeAnswer = [this] { return kept_.commit(); };
    admin_ = newAdminServer(
        run_, handles_, {}, [this] { return metricsText(serviceMetrics(), sampleGauges()); },
        std::move(beforeAnswer));
    const auto listening = onIoThread(io_, [&]() -> Result<std::string> {
      if (auto served = admin_->serve(*port); !served) return std::unexpected(served.error());
      return admin_->address();
    });
    if (!listening) {
      logLine("sandbox: admin API disabled: " + listening.error().text);
      admin_.reset();
      return;
    }
    logLine("sandbox: admin API listening on " + *listening);
  }

  // What a scrape reads of the queues and the market, on the io thread that owns the queues.
  SampledGauges sampleGauges() const {
    SampledGauges sampled{.outboundDepth = conn_->send.size(), .marketPrice = mktPrice_.load()};
    for (const auto& account : accounts_) {
      sampled.orderQueueDepth += account->orders.size();
      sampled.fillQueueDepth += account->fills.size();
      sampled.depositQueueDepth += account->handle->requests().size();
    }
    return sampled;
  }

  // True when the routes were seeded.
  bool seedRoutesOnce() {
    const auto deadline = std::chrono::steady_clock::now() + kSeedDeadline;
    if (auto seeded = seedRoutes(deadline, run_, cfg_, routeSets_); !seeded) {
      logLine("sandbox: position: initial seed: " + seeded.error().text);
      return false;
    }
    return true;
  }

  // False when the history of the feed mode cannot be loaded.
  bool startMarket() {
    if (cfg_.Mode != "feed") {
      spawnTask(
          run_, "market feed",
          runMarket(run_, cfg_, conn_->send, mktPrice_, steadyClock(), marketRandom_, &lastBook_));
      return true;
    }
    auto loaded =
        loadHistory(FetchContext{run_, std::chrono::steady_clock::now() + kHistoryDeadline}, cfg_);
    if (!loaded) {
      logLine("sandbox: " + loaded.error().text);
      return false;
    }
    candles_ = std::move(*loaded);
    logLine(fmt::format("sandbox: history: loaded {} candles from {} ({} -> {})", candles_.size(),
                        cfg_.HistorySource, cfg_.HistoryStart, cfg_.HistoryEnd));
    spawnTask(run_, "market replay",
              runMarketFromHistory(run_, cfg_, conn_->send, mktPrice_, candles_, steadyClock(),
                                   marketRandom_, &lastBook_, &marketTime_));
    return true;
  }

  // The hub link runs until the run is cancelled; its end is the end of the service.
  void runHubLink() {
    std::promise<std::exception_ptr> ended;
    asio::co_spawn(io_, conn_->reconnectLoop(run_, cfg_),
                   [&ended](const std::exception_ptr& error) { ended.set_value(error); });
    reportTaskEnd(run_, "hub link", ended.get_future().get());
  }

  // The remaining tasks are abandoned, not awaited; the io thread is joined so that nothing
  // runs while the process tears down, and the signals get their default effect again.
  void stopIo() {
    io_.stop();
    ioThread_.join();
    // Unblocked while the handler is still in place, a signal that came meanwhile is swallowed
    // as the later ones were; then the signals get their default effect.
    unblockStopSignals();
    run_.releaseSignals();
  }

  const CommandLine& commandLine_;
  const Config& cfg_;
  AccountStore* store_;  // absent without a state file
  asio::io_context io_;
  RunContext run_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread ioThread_;
  KeptState kept_{run_, store_};  // the accounts' changes on their way into the state file
  MarketPrice mktPrice_;
  LastBook lastBook_;  // written by the market, walked by market orders under `slippage: book`
  // Each drawn from on the io thread only, each a stream of its own so that, with a seed, what
  // one consumer draws does not depend on when the others draw.
  RandomSource marketRandom_{randomFor(cfg_, "market")};
  RandomSource fundingRandom_{randomFor(cfg_, "funding")};
  RandomSource linkRandom_;   // the reconnection jitter, never seeded
  MarketTime marketTime_{0};  // written by the replay
  FundingSchedule funding_;   // read by every account's publisher
  std::unique_ptr<sandboxConn> conn_;
  RouteSets routeSets_;
  AccountHandles handles_;
  std::vector<std::unique_ptr<Account>> accounts_;
  std::unique_ptr<adminServer> admin_;
  std::unique_ptr<RouteResync> resync_;  // its thread is joined before the route sets go
  std::vector<Candle> candles_;          // played by the replay
};

}  // namespace

int runService(const CommandLine& commandLine) {
  auto loaded = loadConfig(commandLine.configPath);
  if (!loaded) {
    logLine("config: " + loaded.error().text);
    return 1;
  }
  const Config& cfg = *loaded;
  logLine(fmt::format("sandbox: venue={} symbol={} start_price={} tick={} accounts={}", cfg.Venue,
                      cfg.Symbol, fixed2(cfg.StartPrice), fixed2(cfg.TickSize),
                      resolvedAccounts(cfg).size()));
  auto store = openKeptAccounts(cfg);
  if (!store) {
    logLine("sandbox: " + store.error().text +
            "; the file is left as it is, and the service stops");
    return 1;
  }
  Service service(commandLine, cfg, store->get());
  return service.run();
}

}  // namespace sandbox
