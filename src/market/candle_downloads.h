#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/fetch_json.h"
#include "market/candle.h"

namespace sandbox {

// The pause after each request to a candle source, to stay within its rate limits.
inline constexpr std::chrono::milliseconds kCandlePagePause{200};

// Downloads [start, end] from a Coinbase-style candle API in windows of 300 candles, pausing
// after every request. The candles come unsorted, and those at window boundaries may come
// twice.
Result<std::vector<Candle>> fetchCoinbaseCandles(const FetchContext& ctx, std::string_view apiURL,
                                                 const std::string& symbol,
                                                 std::chrono::sys_seconds start,
                                                 std::chrono::sys_seconds end,
                                                 std::int64_t granularitySec);

// Downloads from a Bitstamp-style OHLC API, paging backwards from end until start is reached
// or a page brings nothing new. Candles after end may be included.
Result<std::vector<Candle>> fetchBitstampCandles(const FetchContext& ctx, std::string_view apiURL,
                                                 const std::string& symbol,
                                                 std::chrono::sys_seconds start,
                                                 std::chrono::sys_seconds end,
                                                 std::int64_t granularitySec);

// "BTC-USD" is the pair "btcusd".
Result<std::string> bitstampPair(std::string_view symbol);

// Appends the candles of one Coinbase-style page: an array of rows [time, low, high, open,
// close, volume], all numbers, the time in Unix epoch seconds.
Result<void> appendCoinbaseCandles(JsonValue page, std::vector<Candle>& out);

// One row of a Bitstamp OHLC page: every field is a decimal number written as a JSON string.
struct BitstampRow {
  std::string Timestamp;  // Unix epoch seconds
  std::string Open;
  std::string High;
  std::string Low;
  std::string Close;
  std::string Volume;
};

// The rows of one Bitstamp-style page, {"data": {"ohlc": [ROW, ...]}}, as they came.
Result<std::vector<BitstampRow>> readBitstampPage(JsonValue page);

Result<Candle> parseBitstampRow(const BitstampRow& row);

}  // namespace sandbox
