/*
 * Sets the pace of a market feed on the steady clock. next sleeps to the earliest deadline, picks
 * one due event and moves a periodic one on, while a trade waits for rearmTrade.
 */
#include "market_timers.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "market_builders.h"
#include "random.h"

namespace sandbox {

void PeriodicDeadline::advance(Clock::time_point now) {
  next_ += period_;
  // Skips missed ticks in one step, so the period must not be zero. With a period of 100, next_ at
  // 100 and now at 350, next_ becomes 200, then 200 + (150 / 100 + 1) * 100 = 400.
  if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
}

// One clock reading starts all three deadlines.
MarketTimers::MarketTimers(const Config& cfg) : MarketTimers(cfg, Clock::now()) {}

MarketTimers::MarketTimers(const Config& cfg, Clock::time_point start)
    : ticker_(start, std::chrono::milliseconds(cfg.TickerIntervalMs)),
      snapshot_(start, std::chrono::milliseconds(cfg.SnapshotIntervalMs)),
      trade_(start + randomTradeDelay()) {}

boost::asio::awaitable<std::optional<MarketEvent>> MarketTimers::next(RunContext& run) {
  for (;;) {
    const Clock::time_point due = std::min({ticker_.next(), snapshot_.next(), trade_});
    if (!co_await sleepUntilUnlessCancelled(run, due)) co_return std::nullopt;
    const auto now = Clock::now();
    std::array<MarketEvent, 3> ready{};
    std::size_t count = 0;
    if (ticker_.next() <= now) ready[count++] = MarketEvent::Ticker;
    if (snapshot_.next() <= now) ready[count++] = MarketEvent::Snapshot;
    if (trade_ <= now) ready[count++] = MarketEvent::Trade;
    if (count == 0) continue;
    // No number is drawn when only one event is due.
    const MarketEvent event = ready[count == 1 ? 0 : randomSource().below(count)];
    if (event == MarketEvent::Ticker) ticker_.advance(now);
    if (event == MarketEvent::Snapshot) snapshot_.advance(now);
    co_return event;
  }
}

void MarketTimers::rearmTrade() {
  trade_ = Clock::now() + randomTradeDelay();
}

}  // namespace sandbox
