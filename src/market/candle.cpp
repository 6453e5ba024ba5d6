/*
 * Works in place: survivors are compacted to the front, then the tail is cut off.
 */
#include "market/candle.h"

#include <algorithm>

namespace sandbox {

void dedupeAndFilterCandles(std::vector<Candle>& candles, std::chrono::sys_seconds start,
                            std::chrono::sys_seconds end) {
  std::ranges::sort(candles, {}, &Candle::TS);
  const std::int64_t startMs = std::chrono::milliseconds(start.time_since_epoch()).count();
  const std::int64_t endMs = std::chrono::milliseconds(end.time_since_epoch()).count();
  std::size_t kept = 0;
  for (const Candle& candle : candles) {
    if (candle.TS < startMs || candle.TS >= endMs) continue;
    if (kept > 0 && candles[kept - 1].TS == candle.TS) continue;
    // kept never passes the position being read, so no candle still to be read is overwritten.
    candles[kept++] = candle;
  }
  candles.resize(kept);
}

}  // namespace sandbox
