#pragma once

#include <atomic>
#include <cstdint>

namespace sandbox {

// The time of a replayed market: the replayed candles' time at the last ticker, in Unix epoch
// milliseconds; 0 before the first ticker. Written by the replay only.
using MarketTime = std::atomic<std::int64_t>;

}  // namespace sandbox
