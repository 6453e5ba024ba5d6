/*
 * Walks the range window by window, sends one request for each and turns the JSON page into
 * candles appended to one list. The first failure or cancellation ends the download with an error,
 * and the candles gathered so far are discarded. Sorting and removing repeats are left to the
 * caller.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "async/blocking_pause.h"
#include "http/http_client.h"
#include "market/candle_downloads.h"

namespace sandbox {
namespace {

constexpr std::int64_t kCandlesPerRequest = 300;
// Times beyond this many seconds would not fit in milliseconds.
constexpr double kLargestTime = 9e15;

std::string rfc3339(std::chrono::sys_seconds time) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(time.time_since_epoch().count()));
}

// A row is [time, low, high, open, close, volume], all numbers.
Result<Candle> readRow(JsonValue value) {
  simdjson::dom::array row;
  if (value.get(row) != simdjson::SUCCESS) return std::unexpected(kindError("array", value));
  if (row.size() < 6) return fail("want 6 numbers, got " + std::to_string(row.size()));
  double fields[6];
  std::size_t i = 0;
  for (const JsonValue element : row) {
    // Fields past the sixth are ignored, so a longer row still reads.
    if (i == 6) break;
    if (auto read = readDouble(element, fields[i]); !read) return std::unexpected(read.error());
    ++i;
  }
  // Written as a negated less-than so that NaN is refused too. Below 9e15 the product with 1000
  // stays under 9e18, which an int64 holds.
  if (!(std::abs(fields[0]) < kLargestTime)) return fail("time out of range");
  return Candle{.TS = static_cast<std::int64_t>(fields[0]) * 1000,
                .Open = fields[3],
                .High = fields[2],
                .Low = fields[1],
                .Close = fields[4],
                .Volume = fields[5]};
}

}  // namespace

Result<void> appendCoinbaseCandles(JsonValue page, std::vector<Candle>& out) {
  simdjson::dom::array rows;
  if (page.get(rows) != simdjson::SUCCESS) return std::unexpected(kindError("array", page));
  std::size_t index = 0;
  for (const JsonValue element : rows) {
    auto candle = readRow(element);
    if (!candle)
      return std::unexpected(wrap("row " + std::to_string(index) + ": ", candle.error()));
    out.push_back(*candle);
    ++index;
  }
  return {};
}

Result<std::vector<Candle>> fetchCoinbaseCandles(const FetchContext& ctx, std::string_view apiURL,
                                                 const std::string& symbol,
                                                 std::chrono::sys_seconds start,
                                                 std::chrono::sys_seconds end,
                                                 std::int64_t granularitySec) {
  const std::chrono::seconds window(granularitySec * kCandlesPerRequest);
  std::vector<Candle> candles;
  // Each page is copied into candles before the next fetch reuses the parser, since a simdjson DOM
  // value lives only until its parser parses again.
  simdjson::dom::parser parser;
  // granularitySec must be positive, or the window start would not advance. With 60 a window is
  // 18000 seconds, so a 12-hour range takes three requests of 5, 5 and 2 hours.
  for (auto windowStart = start; windowStart < end; windowStart += window) {
    const auto windowEnd = std::min(windowStart + window, end);
    const std::string url =
        joinURL(apiURL, fmt::format("products/{}/candles?start={}&end={}&granularity={}", symbol,
                                    rfc3339(windowStart), rfc3339(windowEnd), granularitySec));
    const auto page = fetchJSON(ctx, url, parser);
    if (!page) return std::unexpected(wrap("coinbase: ", page.error()));
    if (auto read = appendCoinbaseCandles(*page, candles); !read) {
      return std::unexpected(wrap("coinbase: ", requestError(url, read.error().text)));
    }
    if (auto paused = pauseUnlessCancelled(ctx.run, kCandlePagePause, ctx.deadline); !paused) {
      return std::unexpected(paused.error());
    }
  }
  return candles;
}

}  // namespace sandbox
