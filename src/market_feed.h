#pragma once

#include <boost/asio/awaitable.hpp>

#include "config.h"
#include "market_price.h"
#include "queues.h"
#include "run_context.h"
#include "wire.h"

namespace sandbox {

// The synthetic market: a random walk that moves the market price on every ticker and
// publishes tickers, book snapshots and trades, best effort, until the run is cancelled.
boost::asio::awaitable<void> runMarket(RunContext& run, const Config& cfg, EnvelopeQueue& send,
                                       MarketPrice& mktPrice);

// Publishes a built market envelope best effort: dropped when the queue has no room, and
// skipped when it could not be built.
void offerMarketEnv(const RunContext& run, EnvelopeQueue& send, Result<Envelope> env);

}  // namespace sandbox
