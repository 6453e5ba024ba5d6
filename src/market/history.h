#pragma once

#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "http/fetch_json.h"
#include "market/candle.h"

namespace sandbox {

// The candles that the replay plays: from the cache when an earlier start stored them for the
// same settings, otherwise downloaded from the configured source, normalised and cached. Never
// empty on success. Relies on the configuration having passed its checks for the feed mode.
Result<std::vector<Candle>> loadHistory(const FetchContext& ctx, const Config& cfg);

}  // namespace sandbox
