#include "market_feed.h"

#include <algorithm>
#include <array>

#include "market_builders.h"
#include "random.h"

namespace sandbox {

void PeriodicDeadline::advance(Clock::time_point now) {
  next_ += period_;
  if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
}

namespace {

void offer(const RunContext& run, EnvelopeQueue& send, Result<Envelope> env) {
  if (env) sendEnv(run, send, std::move(*env));
}

}  // namespace

boost::asio::awaitable<void> runMarket(RunContext& run, const Config& cfg, EnvelopeQueue& send,
                                       MarketPrice& mktPrice) {
  using Clock = std::chrono::steady_clock;
  double price = cfg.StartPrice;
  const auto start = Clock::now();
  PeriodicDeadline ticker(start, std::chrono::milliseconds(cfg.TickerIntervalMs));
  PeriodicDeadline snapshot(start, std::chrono::milliseconds(cfg.SnapshotIntervalMs));
  Clock::time_point trade = start + randomTradeDelay();

  for (;;) {
    const Clock::time_point due = std::min({ticker.next(), snapshot.next(), trade});
    if (!co_await sleepUntilUnlessCancelled(run, due)) co_return;
    const auto now = Clock::now();
    // Of the events that are due, one is taken at random; the others come on the next passes.
    std::array<int, 3> ready{};
    std::size_t count = 0;
    if (ticker.next() <= now) ready[count++] = 0;
    if (snapshot.next() <= now) ready[count++] = 1;
    if (trade <= now) ready[count++] = 2;
    if (count == 0) continue;
    switch (ready[count == 1 ? 0 : randomSource().below(count)]) {
      case 0:
        price = stepPrice(price, cfg.PriceVolatility);
        mktPrice.store(price);
        offer(run, send, buildTicker(cfg, price));
        ticker.advance(now);
        break;
      case 1:
        offer(run, send, buildSnapshot(cfg, price));
        snapshot.advance(now);
        break;
      default:
        offer(run, send, buildTrade(cfg, price));
        trade = Clock::now() + randomTradeDelay();
        break;
    }
  }
}

}  // namespace sandbox
