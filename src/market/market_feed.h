#pragma once

#include <boost/asio/awaitable.hpp>

#include "async/run_context.h"
#include "base/last_book.h"
#include "base/last_market_price.h"
#include "config/config.h"
#include "market/market_timers.h"
#include "protocol/envelope.h"
#include "queues/envelope_queue.h"

namespace sandbox {

// The synthetic market: a random walk that moves the market price on every ticker and
// publishes tickers, book snapshots and trades, best effort, until the run is cancelled. Its
// cadences run on the clock and its walk and sizes are drawn from the random source. Each
// snapshot's book goes to lastBook, when given.
boost::asio::awaitable<void> runMarket(RunContext& run, const Config& cfg, EnvelopeQueue& send,
                                       MarketPrice& mktPrice, Clock& clock, RandomSource& random,
                                       LastBook* lastBook = nullptr);

// Publishes, best effort, what a market event calls for around the price: the ticker, the book
// snapshot, or a trade, after which the next trade is scheduled. An envelope is dropped when the
// queue has no room at that moment. A snapshot's book is kept in lastBook (when given) even
// when its envelope is dropped: the book is the venue's, its publication best effort.
void publishMarketEvent(const RunContext& run, const Config& cfg, EnvelopeQueue& send,
                        MarketTimers& timers, MarketEvent event, double price, LastBook* lastBook);

}  // namespace sandbox
