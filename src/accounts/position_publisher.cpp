#include "accounts/position_publisher.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <cmath>

#include "accounts/funding_schedule.h"
#include "accounts/liquidation.h"
#include "accounts/position_tracker.h"
#include "async/periodic_deadline.h"
#include "async/wait_any.h"
#include "base/log.h"
#include "base/unix_time.h"
#include "metrics/service_metrics.h"
#include "protocol/topics.h"

namespace sandbox {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kLiveResync{1};
// Room for a position payload, laid out in one allocation.
constexpr std::size_t kPositionEnvelopeRoom = 192;
constexpr std::chrono::seconds kDurableWrite{60};
constexpr std::chrono::minutes kDurableWhileFlat{15};
// How often an open position is held against its liquidation price and the funding times.
constexpr std::chrono::milliseconds kPositionWatch{100};
// The funding times one look pays at most: a replay that jumps over more pays the latest.
constexpr int kMaxFundingsAtOnce = 1000;

// The account's state and where it goes; the task's own, so nothing here needs a lock.
struct Publisher {
  RunContext& ctx;
  const Config& cfg;
  const AccountConfig& account;
  const routeSet& routes;
  const MarketPrice& mktPrice;
  EnvelopeQueue& send;
  AccountLedger& ledger;
  FundingSchedule& funding;
  accountHandle* handle;
  std::int64_t nextFunding = 0;  // of the open position; 0 while flat or the time is unknown

  const positionTracker& tracker() const { return ledger.tracker(); }

  // The position entry at the market price, with the fee of the symbol's first route; the route
  // list is the one the caller goes on with.
  PositionPayload entry(const std::vector<RouteConfig>& snapshot) const {
    const RouteConfig* route = firstRouteForSymbol(snapshot, cfg.Symbol);
    PositionPayload p = tracker().payload(cfg.Symbol, mktPrice.load(),
                                          route != nullptr ? route->TakerFeePercent : 0);
    if (onMargin()) {
      p.Margin = ledger.positionMargin();
      p.LiqPrice = liqPrice();
    }
    if (nextFunding != 0 && positionOpen()) {
      p.FundingRate = funding.rateAt(nextFunding);
      p.NextFundingTime = nextFunding;
      p.NextFundingAmount = fundingAmount(p.FundingRate);
    }
    return p;
  }

  // What the position receives (above 0) or pays at the rate and the market price: a long pays
  // a positive rate, a short receives it.
  double fundingAmount(double rate) const { return -tracker().qty() * mktPrice.load() * rate; }

  bool onMargin() const { return cfg.Leverage > 0; }
  bool positionOpen() const { return std::abs(tracker().qty()) > positionTracker::kFlat; }
  double liqPrice() const {
    return liquidationPrice(tracker().qty(), tracker().entryPrice(), cfg.Leverage,
                            cfg.MaintenanceMarginPct);
  }

  // The position's next funding time, after a change of the account.
  void followFunding() {
    if (!positionOpen()) {
      nextFunding = 0;
    } else if (nextFunding == 0 && funding.on()) {
      // A position pays from the first funding time after it opened.
      if (const std::int64_t now = funding.now(); now > 0) nextFunding = funding.nextAfter(now);
    }
  }

  AccountPayload accountPayload(std::vector<PositionPayload> open) const {
    AccountPayload payload = buildAccountPayload(cfg, account, tracker().cash(), std::move(open));
    payload.TotalFee = tracker().totalFee();
    return payload;
  }

  void store(const AccountPayload& payload) const {
    if (handle != nullptr) handle->store(cfg, payload, tracker());
  }

  // Account envelopes wait for room on the outbound queue. A payload with a number that has no
  // JSON form is not sent (a null payload would tell the platform nothing); the line says why.
  asio::awaitable<void> sendAccount(const AccountPayload& payload, bool durable) {
    Result<std::string> json = encodeAccountPayload(payload);
    if (!json) {
      logLine("sandbox: account envelope of " + logValue(payload.AccountID) +
              " not sent: " + json.error().text);
      co_return;
    }
    Envelope env =
        envelope(cfg.Name, "account", accountTopic(cfg.Venue, payload.AccountID), std::move(*json));
    if (durable) {
      env.Durable = true;
      env.TTL = cfg.AccountTTLSeconds;
    }
    // Every fill gives an order update and then this envelope, both waiting for room on the
    // outbound queue. Waiting in line behind the updates of every other order, the account
    // envelopes would fall further behind the fills the longer the link stays saturated.
    co_await send.pushAhead(ctx, std::move(env));
  }

  asio::awaitable<void> publish(std::vector<PositionPayload> open, bool durable) {
    const AccountPayload payload = accountPayload(std::move(open));
    co_await sendAccount(payload, durable);
    store(payload);
  }

  // The fill is already in the ledger: the envelopes show the account as it stands, which
  // after a burst of fills may already count the next ones.
  asio::awaitable<void> onFill() {
    serviceMetrics().fills.add();
    followFunding();
    co_await publishWithPositions(routes.snapshot());
  }

  // The account envelope, then one position envelope per route of the symbol, each with its
  // own fee, best effort; a position that went flat still sends them.
  asio::awaitable<void> publishWithPositions(RouteSnapshot snapshot) {
    const PositionPayload position = entry(*snapshot);
    co_await publish(openPosition(position), false);
    sendPositions(*snapshot, position);
  }

  void sendPositions(const std::vector<RouteConfig>& snapshot, const PositionPayload& position) {
    for (const RouteConfig& route : snapshot) {
      if (route.Symbol != cfg.Symbol) continue;
      PositionPayload withFee = position;
      withFee.FeePercent = route.TakerFeePercent;
      std::string json;
      json.reserve(kPositionEnvelopeRoom);
      if (auto done = appendPositionPayload(json, withFee); !done) {
        logLine("sandbox: position envelope of route " + logValue(route.RouteID) +
                " not sent: " + done.error().text);
        continue;
      }
      sendEnv(ctx, send,
              envelope(cfg.Name, "position", positionTopic(cfg.Venue, route.RouteID, cfg.Symbol),
                       std::move(json)));
    }
  }

  // A deposit or reset is applied, stored and answered at once; only then do the account
  // envelope and the position envelopes wait for room, so a client is never told that a change
  // which counts has failed. One that cannot be kept is not answered: the service stops.
  asio::awaitable<void> onRequest(const accountRequest& request) {
    const bool applied =
        request.kind == accountRequest::Reset ? ledger.reset() : ledger.deposit(request.amount);
    if (!applied) co_return;
    const bool kept = ledger.commit();
    if (!kept) co_return;
    if (request.kind == accountRequest::Deposit) {
      serviceMetrics().deposits.add();
      serviceMetrics().depositedAmount.add(request.amount);
    }
    followFunding();
    const RouteSnapshot snapshot = routes.snapshot();
    const PositionPayload position = entry(*snapshot);
    const AccountPayload payload = accountPayload(openPosition(position));
    store(payload);
    if (handle != nullptr) request.reply->view.tryPush(handle->view());
    co_await sendAccount(payload, false);
    // A reset may have closed the position: its routes hear that it is flat.
    if (request.kind == accountRequest::Reset) sendPositions(*snapshot, position);
  }

  // A position on margin that the market has carried to its liquidation price is closed there
  // at once: an order update of its own first, then the account and positions as after a fill.
  // Orders still resting stay, and may open a new position later.
  asio::awaitable<void> liquidate(double market) {
    const double qty = tracker().qty();
    const fillNotification close{
        .Side = qty > 0 ? "sell" : "buy", .Qty = std::abs(qty), .Price = liqPrice()};
    const RouteSnapshot snapshot = routes.snapshot();
    const std::string& id = ledger.accountID();
    logLine(fmt::format("sandbox: account {} liquidated: {} {} @ {} (market {})", logValue(id),
                        close.Side, close.Qty, close.Price, market));
    // Booked before it is announced; closing by force takes liquidity: the taker fee.
    if (!ledger.enter(close)) co_return;
    followFunding();
    Result<Envelope> update =
        buildLiquidationUpdate(cfg, id, firstRouteForSymbol(*snapshot, cfg.Symbol), close,
                               tracker().lastFee(), market, unixMillisNow());
    if (sendable(update)) {
      const bool sent = co_await sendOrderEnv(ctx, send, std::move(*update));
      if (sent) serviceMetrics().finalUpdates.add(FinalStatus::Liquidated);
    }
    co_await publishWithPositions(snapshot);
  }

  // Pays or receives the funding of every funding time the market's clock has passed since the
  // last look; true when it did.
  asio::awaitable<bool> settleFunding() {
    if (!funding.on() || !positionOpen()) co_return false;
    const std::int64_t now = funding.now();
    if (nextFunding == 0) followFunding();
    if (nextFunding == 0 || now < nextFunding) co_return false;
    const std::string& id = ledger.accountID();
    for (int paid = 0; nextFunding <= now; ++paid) {
      if (paid == kMaxFundingsAtOnce) {
        logLine(
            fmt::format("sandbox: account {} funding: the market's clock jumped over more "
                        "than {} funding times, the rest are not paid",
                        logValue(id), kMaxFundingsAtOnce));
        nextFunding = funding.nextAfter(now);
        break;
      }
      const double rate = funding.rateAt(nextFunding);
      const double amount = fundingAmount(rate);
      if (!ledger.fund(amount)) co_return false;
      logLine(fmt::format("sandbox: account {} funding at {}: rate {} on {} @ {}: {}", logValue(id),
                          nextFunding, rate, tracker().qty(), mktPrice.load(), amount));
      nextFunding = funding.nextAfter(nextFunding);
    }
    co_await publishWithPositions(routes.snapshot());
    co_return true;
  }

  // True when the position was liquidated.
  asio::awaitable<bool> watchMargin() {
    if (!onMargin() || !positionOpen()) co_return false;
    const double market = mktPrice.load();
    if (!liquidationReached(tracker().qty(), liqPrice(), market)) co_return false;
    co_await liquidate(market);
    co_return true;
  }
};

}  // namespace

bool durableWriteDue(bool positionOpen, std::optional<Clock::time_point> lastDurableWrite,
                     Clock::time_point now) {
  return positionOpen || !lastDurableWrite || now - *lastDurableWrite >= kDurableWhileFlat;
}

asio::awaitable<void> runPositionPublisher(RunContext& ctx, const Config& cfg,
                                           const AccountConfig& account, FillQueue& fills,
                                           const routeSet& routes, const MarketPrice& mktPrice,
                                           EnvelopeQueue& send, AccountLedger& ledger,
                                           FundingSchedule& funding, accountHandle* handle,
                                           Clock& clock) {
  Publisher p{ctx, cfg, account, routes, mktPrice, send, ledger, funding, handle};
  p.followFunding();
  std::vector<PositionPayload> none;
  co_await p.publish(std::move(none), false);

  const auto start = clock.now();
  PeriodicDeadline live(start, kLiveResync);
  PeriodicDeadline durable(start, kDurableWrite);
  std::optional<Clock::time_point> lastDurableWrite;
  ClockTimer wake(clock, co_await asio::this_coro::executor);
  BoundedQueue<accountRequest>* requests = handle != nullptr ? &handle->requests() : nullptr;

  while (!ctx.cancelled()) {
    // Whatever is ready is handled, one event at a time; then the task waits for the next.
    // A deposit or reset first: it is answered before anything here can wait, so one handed
    // over while a fill woke the task is never kept waiting behind that fill's envelopes.
    if (accountRequest request; requests != nullptr && requests->tryPop(request)) {
      if (!request.reply->withdrawn) co_await p.onRequest(request);
      continue;
    }
    if (fillNotification fill; fills.tryPop(fill)) {
      co_await p.onFill();
      continue;
    }
    const bool liquidated = co_await p.watchMargin();
    if (liquidated) continue;
    const bool funded = co_await p.settleFunding();
    if (funded) continue;
    const auto now = clock.now();
    if (live.next() <= now) {
      live.advance(now);
      co_await p.publish(openPosition(p.entry(*routes.snapshot())), false);
      continue;
    }
    if (durable.next() <= now) {
      durable.advance(now);
      std::vector<PositionPayload> open = openPosition(p.entry(*routes.snapshot()));
      if (durableWriteDue(!open.empty(), lastDurableWrite, now)) {
        co_await p.publish(std::move(open), true);
        lastDurableWrite = now;
      }
      continue;
    }

    Clock::time_point next = std::min(live.next(), durable.next());
    if ((p.onMargin() || funding.on()) && p.positionOpen()) {
      next = std::min(next, now + kPositionWatch);
    }
    wake.expiresAt(next);
    fills.enterWaiting();
    if (requests != nullptr) {
      // A deposit or reset passes hand to hand, only while the task waits here.
      requests->enterWaiting();
      co_await waitAnyOrCancelled(ctx, fills.asyncWaitItem(asio::deferred),
                                  requests->asyncWaitItem(asio::deferred),
                                  wake.asyncWait(asio::deferred));
      requests->leaveWaiting();
    } else {
      co_await waitAnyOrCancelled(ctx, fills.asyncWaitItem(asio::deferred),
                                  wake.asyncWait(asio::deferred));
    }
    fills.leaveWaiting();
  }
}

}  // namespace sandbox
