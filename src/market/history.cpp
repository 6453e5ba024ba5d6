/*
 * Resolves the replay's candles in order: parse the range, try the cache, download from the
 * configured source, normalise, store. A cache miss is not an error, while a failed download or an
 * empty result is.
 */
#include "market/history.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/utc_minute.h"
#include "market/candle_downloads.h"
#include "market/history_cache.h"

namespace sandbox {

Result<std::vector<Candle>> loadHistory(const FetchContext& ctx, const Config& cfg) {
  // Both ends are parsed before the cache is tried, so a malformed time fails even when a cache
  // file exists.
  const auto start = parseUTCMinute(cfg.HistoryStart);
  if (!start) return std::unexpected(wrap("history: ", start.error()));
  const auto end = parseUTCMinute(cfg.HistoryEnd);
  if (!end) return std::unexpected(wrap("history: ", end.error()));

  const std::string path = historyCachePath(cfg);
  if (auto cached = readHistoryCache(path, cfg)) {
    logLine("sandbox: history: cache hit (" + path + ")");
    return std::move(*cached);
  }
  logLine(fmt::format("sandbox: history: downloading {} {} candles {} -> {} (granularity={}s)",
                      cfg.HistorySource, cfg.Symbol, cfg.HistoryStart, cfg.HistoryEnd,
                      cfg.HistoryGranularitySec));

  Result<std::vector<Candle>> candles;
  if (cfg.HistorySource == "coinbase") {
    candles = fetchCoinbaseCandles(ctx, cfg.CoinbaseAPIURL, cfg.Symbol, *start, *end,
                                   cfg.HistoryGranularitySec);
  } else if (cfg.HistorySource == "bitstamp") {
    candles = fetchBitstampCandles(ctx, cfg.BitstampAPIURL, cfg.Symbol, *start, *end,
                                   cfg.HistoryGranularitySec);
  } else {
    return fail("history: unknown source " + quote(cfg.HistorySource));
  }
  if (!candles) return std::unexpected(wrap("history: download: ", candles.error()));

  // The downloaders may return unsorted or repeated candles and some outside the range, so this
  // must precede both the emptiness check and the cache write.
  dedupeAndFilterCandles(*candles, *start, *end);
  if (candles->empty()) {
    return fail(fmt::format("history: no candles returned for {} {} {} -> {}", cfg.HistorySource,
                            cfg.Symbol, cfg.HistoryStart, cfg.HistoryEnd));
  }
  writeHistoryCache(path, cfg, *candles);
  return candles;
}

}  // namespace sandbox
