#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

#include "async/clock.h"
#include "async/run_context.h"
#include "base/last_book.h"
#include "base/last_market_price.h"
#include "base/market_time.h"
#include "base/random.h"
#include "config/config.h"
#include "market/candle.h"
#include "queues/envelope_queue.h"

namespace sandbox {

// The price shown at one ticker inside a candle: the open at the first tick, the close at the
// last, and between them the straight line from open to close with normal noise of 5% of the
// candle's range, kept inside [low, high].
double interpolateCandle(const Candle& c, std::int64_t tickIdx, std::int64_t ticksPerCandle,
                         RandomSource& random);

// How many tickers each candle is played over: the spacing of the first two candles in whole
// ticker intervals, at least 1.
std::int64_t ticksPerCandle(const std::vector<Candle>& candles, std::int64_t tickerIntervalMs);

// The market replayed from history: tickers walk through the candles in order and move the
// market price, snapshots and trades follow that price, all published best effort. Once every
// candle is played the feed stops publishing; it returns when the run is cancelled. Its
// cadences run on the clock and its noise and sizes are drawn from the random source. Each
// snapshot's book goes to lastBook, and each ticker's replayed time to marketTime, when given:
// a ticker inside a candle stands for the candle's start plus its ticker intervals.
boost::asio::awaitable<void> runMarketFromHistory(RunContext& run, const Config& cfg,
                                                  EnvelopeQueue& send, MarketPrice& mktPrice,
                                                  const std::vector<Candle>& candles, Clock& clock,
                                                  RandomSource& random,
                                                  LastBook* lastBook = nullptr,
                                                  MarketTime* marketTime = nullptr);

}  // namespace sandbox
