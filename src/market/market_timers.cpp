/*
 * Tells a market feed which event to publish next and when. next sleeps until the earliest of
 * three deadlines on the given clock and returns one event. The feed must call rearmTrade after a
 * trade, or that trade falls due again at once.
 */
#include "market/market_timers.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "market/market_builders.h"

namespace sandbox {

MarketTimers::MarketTimers(const Config& cfg, Clock& clock, RandomSource& random)
    : clock_(clock),
      random_(random),
      ticker_(clock.now(), std::chrono::milliseconds(cfg.TickerIntervalMs)),
      snapshot_(clock.now(), std::chrono::milliseconds(cfg.SnapshotIntervalMs)),
      trade_(clock.now() + randomTradeDelay(random)) {}

boost::asio::awaitable<std::optional<MarketEvent>> MarketTimers::next(RunContext& run) {
  for (;;) {
    const Clock::time_point due = std::min({ticker_.next(), snapshot_.next(), trade_});
    if (!co_await sleepUntilUnlessCancelled(run, clock_, due)) co_return std::nullopt;
    const auto now = clock_.now();
    std::array<MarketEvent, 3> ready{};
    std::size_t count = 0;
    if (ticker_.next() <= now) ready[count++] = MarketEvent::Ticker;
    if (snapshot_.next() <= now) ready[count++] = MarketEvent::Snapshot;
    if (trade_ <= now) ready[count++] = MarketEvent::Trade;
    // Nothing is due by this clock yet, so the wait starts over.
    if (count == 0) continue;
    // A single event takes no draw, so the random source is used here only to break ties.
    const MarketEvent event = ready[count == 1 ? 0 : random_.below(count)];
    if (event == MarketEvent::Ticker) ticker_.advance(now);
    if (event == MarketEvent::Snapshot) snapshot_.advance(now);
    co_return event;
  }
}

void MarketTimers::rearmTrade() {
  trade_ = clock_.now() + randomTradeDelay(random_);
}

}  // namespace sandbox
