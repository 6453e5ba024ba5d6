/*
 * Replays stored candles as live prices: each ticker event takes the next point between a candle's
 * open and close, and snapshots and trades are published around the latest point. Candles advance
 * by a count of ticks, not by reading the clock. When they run out, the coroutine logs it and
 * stays suspended until the run is cancelled.
 */
#include "market/market_replay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>

#include "base/log.h"
#include "market/market_feed.h"
#include "market/market_timers.h"

namespace sandbox {
namespace {

boost::asio::awaitable<void> waitUntilCancelled(RunContext& run) {
  // as_tuple hands back the wait's error code as a value, where use_awaitable alone would throw
  // it.
  co_await run.asyncWaitCancelled(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// Plays the candles; true once they are all played, false when the run was cancelled first.
boost::asio::awaitable<bool> playCandles(RunContext& run, const Config& cfg, EnvelopeQueue& send,
                                         MarketPrice& mktPrice, const std::vector<Candle>& candles,
                                         Clock& clock, RandomSource& random, LastBook* lastBook,
                                         MarketTime* marketTime) {
  const std::int64_t ticks = ticksPerCandle(candles, cfg.TickerIntervalMs);
  // Price and time are set before the first event is awaited; front() needs at least one candle.
  double price = candles.front().Open;
  mktPrice.store(price);
  if (marketTime != nullptr) marketTime->store(candles.front().TS);
  MarketTimers timers(cfg, clock, random);
  std::size_t candleIdx = 0;
  std::int64_t tickIdx = 0;
  for (;;) {
    const std::optional<MarketEvent> event = co_await timers.next(run);
    if (!event) co_return false;
    if (*event == MarketEvent::Ticker) {
      // The end is noticed one ticker after the last price, so snapshots and trades go on around
      // that price in between.
      if (candleIdx == candles.size()) co_return true;
      price = interpolateCandle(candles[candleIdx], tickIdx, ticks, random);
      mktPrice.store(price);
      if (marketTime != nullptr) {
        marketTime->store(candles[candleIdx].TS + tickIdx * cfg.TickerIntervalMs);
      }
      if (++tickIdx == ticks) {
        ++candleIdx;
        tickIdx = 0;
      }
    }
    publishMarketEvent(run, cfg, send, timers, *event, price, lastBook);
  }
}

}  // namespace

double interpolateCandle(const Candle& c, std::int64_t tickIdx, std::int64_t ticksPerCandle,
                         RandomSource& random) {
  // This test comes first, so a candle with a single tick yields its open and the division below
  // never sees zero.
  if (tickIdx <= 0) return c.Open;
  if (tickIdx >= ticksPerCandle - 1) return c.Close;
  // With 5 ticks per candle, ticks 1, 2 and 3 sit at 0.25, 0.5 and 0.75 of the way.
  const double fraction = static_cast<double>(tickIdx) / static_cast<double>(ticksPerCandle - 1);
  const double base = c.Open + (c.Close - c.Open) * fraction;
  const double noise = (c.High - c.Low) * random.normal() * 0.05;
  return std::min(c.High, std::max(c.Low, base + noise));
}

std::int64_t ticksPerCandle(const std::vector<Candle>& candles, std::int64_t tickerIntervalMs) {
  if (candles.size() < 2 || tickerIntervalMs < 1) return 1;
  // The gap between the first two candles stands for the whole list, which must be sorted. 60000
  // ms at a 1000 ms ticker gives 60 ticks; a remainder is cut off.
  const std::int64_t ticks = (candles[1].TS - candles[0].TS) / tickerIntervalMs;
  return ticks > 1 ? ticks : 1;
}

boost::asio::awaitable<void> runMarketFromHistory(RunContext& run, const Config& cfg,
                                                  EnvelopeQueue& send, MarketPrice& mktPrice,
                                                  const std::vector<Candle>& candles, Clock& clock,
                                                  RandomSource& random, LastBook* lastBook,
                                                  MarketTime* marketTime) {
  if (candles.empty()) {
    logLine("sandbox: history: no candles to replay");
  } else {
    const bool exhausted = co_await playCandles(run, cfg, send, mktPrice, candles, clock, random,
                                                lastBook, marketTime);
    if (exhausted) {
      logLine(
          "sandbox: history: replay exhausted, market feed stopped (orders/positions unaffected)");
    }
  }
  co_await waitUntilCancelled(run);
}

}  // namespace sandbox
