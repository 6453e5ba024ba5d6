/*
 * Runs the synthetic market as one loop: wait for the next timer event, move the price if it is a
 * ticker, publish. publishMarketEvent also serves the replay, so it is handed the price and does
 * not change it.
 */
#include "market/market_feed.h"

#include <memory>

#include "market/market_builders.h"

namespace sandbox {

namespace {

// An envelope that could not be built is dropped here without a log line.
void offer(const RunContext& run, EnvelopeQueue& send, Result<Envelope> env) {
  if (env) sendEnv(run, send, std::move(*env));
}

}  // namespace

void publishMarketEvent(const RunContext& run, const Config& cfg, EnvelopeQueue& send,
                        MarketTimers& timers, MarketEvent event, double price, LastBook* lastBook) {
  switch (event) {
    case MarketEvent::Ticker:
      offer(run, send, buildTicker(cfg, price, timers.random()));
      break;
    case MarketEvent::Snapshot: {
      auto book = std::make_shared<const BookSnapshot>(drawBook(cfg, price, timers.random()));
      offer(run, send, buildSnapshot(cfg, *book));
      if (lastBook != nullptr) lastBook->store(std::move(book));
      break;
    }
    case MarketEvent::Trade:
      offer(run, send, buildTrade(cfg, price, timers.random()));
      timers.rearmTrade();
      break;
  }
}

boost::asio::awaitable<void> runMarket(RunContext& run, const Config& cfg, EnvelopeQueue& send,
                                       MarketPrice& mktPrice, Clock& clock, RandomSource& random,
                                       LastBook* lastBook) {
  double price = cfg.StartPrice;
  MarketTimers timers(cfg, clock, random);
  for (;;) {
    const std::optional<MarketEvent> event = co_await timers.next(run);
    if (!event) co_return;
    if (*event == MarketEvent::Ticker) {
      // Only tickers move the price; snapshots and trades are built around the latest one. It is
      // stored before the ticker is offered.
      price = stepPrice(price, cfg.PriceVolatility, random);
      mktPrice.store(price);
    }
    publishMarketEvent(run, cfg, send, timers, *event, price, lastBook);
  }
}

}  // namespace sandbox
