#pragma once

#include <boost/asio/awaitable.hpp>

#include "config.h"
#include "market_price.h"
#include "market_timers.h"
#include "queues.h"
#include "run_context.h"
#include "wire.h"

namespace sandbox {

// The synthetic market: a random walk that moves the market price on every ticker and
// publishes tickers, book snapshots and trades, best effort, until the run is cancelled.
boost::asio::awaitable<void> runMarket(RunContext& run, const Config& cfg, EnvelopeQueue& send,
                                       MarketPrice& mktPrice);

// Publishes, best effort, what a market event calls for around the price: the ticker, the book
// snapshot, or a trade, after which the next trade is scheduled. An envelope is dropped when the
// queue has no room at that moment.
void publishMarketEvent(const RunContext& run, const Config& cfg, EnvelopeQueue& send,
                        MarketTimers& timers, MarketEvent event, double price);

}  // namespace sandbox
