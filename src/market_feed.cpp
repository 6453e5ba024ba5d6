/*
 * Walks a synthetic price from the configured start and publishes what the timers ask for. The
 * walk steps on tickers alone, so snapshots and trades between two tickers share one price.
 */
#include "market_feed.h"

#include "market_builders.h"
#include "market_timers.h"

namespace sandbox {

// An envelope that failed to build is skipped and the feed goes on.
void offerMarketEnv(const RunContext& run, EnvelopeQueue& send, Result<Envelope> env) {
  if (env) sendEnv(run, send, std::move(*env));
}

boost::asio::awaitable<void> runMarket(RunContext& run, const Config& cfg, EnvelopeQueue& send,
                                       MarketPrice& mktPrice) {
  double price = cfg.StartPrice;
  MarketTimers timers(cfg);
  for (;;) {
    const std::optional<MarketEvent> event = co_await timers.next(run);
    if (!event) co_return;
    switch (*event) {
      case MarketEvent::Ticker:
        price = stepPrice(price, cfg.PriceVolatility);
        mktPrice.store(price);
        offerMarketEnv(run, send, buildTicker(cfg, price));
        break;
      case MarketEvent::Snapshot:
        offerMarketEnv(run, send, buildSnapshot(cfg, price));
        break;
      case MarketEvent::Trade:
        offerMarketEnv(run, send, buildTrade(cfg, price));
        // Without this the trade stays due and next could return it again at once.
        timers.rearmTrade();
        break;
    }
  }
}

}  // namespace sandbox
