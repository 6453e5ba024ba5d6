// Candle pages as a history download reads them: the first JSON value of the response, as a
// Coinbase page (rows of numbers) and as a Bitstamp page (rows of decimal texts), then the
// sorting and filtering that every download goes through before it is cached. What is kept is
// in time order, one candle per time, inside the window.
#include <simdjson.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/first_value.h"
#include "json/reader.h"
#include "market/candle.h"
#include "market/candle_downloads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static simdjson::dom::parser parser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto page = sandbox::parseJson(parser, sandbox::firstJsonValue(text));
  if (!page) return 0;

  std::vector<sandbox::Candle> candles;
  (void)sandbox::appendCoinbaseCandles(*page, candles);
  if (const auto rows = sandbox::readBitstampPage(*page)) {
    for (const sandbox::BitstampRow& row : *rows) {
      if (const auto candle = sandbox::parseBitstampRow(row)) candles.push_back(*candle);
    }
  }

  // 2001-09-09 to 2033-05-18: a window that most times of the seeds fall in, and some not.
  const std::chrono::sys_seconds start{std::chrono::seconds(1'000'000'000)};
  const std::chrono::sys_seconds end{std::chrono::seconds(2'000'000'000)};
  sandbox::dedupeAndFilterCandles(candles, start, end);
  const std::int64_t startMs = 1'000'000'000'000;
  const std::int64_t endMs = 2'000'000'000'000;
  for (std::size_t i = 0; i < candles.size(); ++i) {
    if (candles[i].TS < startMs || candles[i].TS >= endMs) __builtin_trap();
    if (i > 0 && candles[i - 1].TS >= candles[i].TS) __builtin_trap();
  }
  return 0;
}
