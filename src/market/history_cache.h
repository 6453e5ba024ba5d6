#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "market/candle.h"

namespace sandbox {

// Where the candles for the configured source, symbol, range and width are cached: one file per
// combination of those five settings, in the cache directory.
std::string historyCachePath(const Config& cfg);

// The cached candles when the file exists, decodes, was written for the same five settings
// (compared as configured texts) and holds at least one candle. Every other case is a miss; an
// undecodable or mismatching file is logged.
std::optional<std::vector<Candle>> readHistoryCache(const std::string& path, const Config& cfg);

// Stores the candles for the next start. A failure is logged and otherwise ignored.
void writeHistoryCache(const std::string& path, const Config& cfg,
                       const std::vector<Candle>& candles);

// The cache file's content: compact JSON, no trailing newline.
Result<std::string> encodeHistoryCache(const Config& cfg, const std::vector<Candle>& candles);

struct HistoryCacheFile {
  std::string Source;
  std::string Symbol;
  std::int64_t GranularitySec = 0;
  std::string Start;
  std::string End;
  std::vector<Candle> Candles;
};

Result<HistoryCacheFile> decodeHistoryCache(const simdjson::padded_string& json);

}  // namespace sandbox
