#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace sandbox {

// One historical candle, as downloaded, cached and replayed.
struct Candle {
  std::int64_t TS = 0;  // start of the candle, Unix epoch milliseconds
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Volume = 0;
};

// Sorts by start time and keeps one candle per time, inside [start, end): the form in which
// downloads are cached and replayed. Which of several candles sharing a time survives is not
// fixed.
void dedupeAndFilterCandles(std::vector<Candle>& candles, std::chrono::sys_seconds start,
                            std::chrono::sys_seconds end);

}  // namespace sandbox
