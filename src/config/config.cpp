#include "config/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "base/redacted_url.h"
#include "base/utc_minute.h"
#include "config/funding_rate.h"
#include "config/hub_url.h"
#include "config/references.h"
#include "config/slippage.h"
#include "config/surprising_values.h"

namespace sandbox {
namespace {

std::string defaultCacheDir(const std::string& configPath) {
  const std::filesystem::path parent = std::filesystem::path(configPath).parent_path();
  if (parent.empty()) return "history_cache";
  return (parent / "history_cache").lexically_normal().string();
}

template <std::size_t N>
bool contains(const std::array<std::int64_t, N>& table, std::int64_t value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

Result<void> validateHistory(const Config& cfg, std::chrono::system_clock::time_point now) {
  if (cfg.HistorySource != "coinbase" && cfg.HistorySource != "bitstamp") {
    return fail("history_source: must be \"coinbase\" or \"bitstamp\", got " +
                quote(cfg.HistorySource));
  }
  const auto start = parseUTCMinute(cfg.HistoryStart);
  if (!start) return std::unexpected(wrap("history_start: ", start.error()));
  const auto end = parseUTCMinute(cfg.HistoryEnd);
  if (!end) return std::unexpected(wrap("history_end: ", end.error()));
  if (*start >= *end) {
    return fail("history_start (" + cfg.HistoryStart + ") must be before history_end (" +
                cfg.HistoryEnd + ")");
  }
  // Compared in whole seconds: in the clock's nanoseconds a year from 2263 on overflows.
  if (*end > std::chrono::floor<std::chrono::seconds>(now)) {
    return fail("history_end (" + cfg.HistoryEnd + ") must not be in the future");
  }
  const bool allowed = cfg.HistorySource == "coinbase"
                           ? contains(coinbaseGranularities, cfg.HistoryGranularitySec)
                           : contains(bitstampGranularities, cfg.HistoryGranularitySec);
  if (!allowed) {
    return fail("history_granularity_sec: " + std::to_string(cfg.HistoryGranularitySec) +
                " is not a valid step for source " + quote(cfg.HistorySource));
  }
  return {};
}

constexpr double kMaxLeverage = 1000;
constexpr double kMaxFundingIntervalHours = 168;

// A leverage below 1 would back a position with more than its notional; the maintenance margin
// must stay below the initial one, or a position would be liquidated the moment it opens.
Result<void> validateMargin(const Config& cfg) {
  if (!(cfg.Leverage == 0 || (cfg.Leverage >= 1 && cfg.Leverage <= kMaxLeverage))) {
    return fail("leverage: must be 0 (off) or between 1 and 1000, got " +
                fmt::format("{}", cfg.Leverage));
  }
  const double initialPct = cfg.Leverage > 0 ? 100 / cfg.Leverage : 100;
  if (!(cfg.MaintenanceMarginPct >= 0 && cfg.MaintenanceMarginPct < initialPct)) {
    return fail(fmt::format(
        "maintenance_margin_pct: must be at least 0 and below 100 / leverage ({}), got {}",
        initialPct, cfg.MaintenanceMarginPct));
  }
  return {};
}

// A funding interval shorter than a second would pay in a busy loop; rates beyond a tenth of
// the notional per interval are no market's.
Result<void> validateFunding(const Config& cfg) {
  const double hours = cfg.FundingIntervalHours;
  if (!(hours == 0 || (hours * 3600 >= 1 && hours <= kMaxFundingIntervalHours))) {
    return fail(
        "funding_interval_hours: must be 0 (off) or from 1/3600 (a second) to 168 (a week), "
        "got " +
        fmt::format("{}", hours));
  }
  if (!parseFundingRate(cfg.FundingRate)) {
    return fail("funding_rate: must be \"random\" or a number from -0.1 to 0.1, got " +
                quote(cfg.FundingRate));
  }
  if (!(std::abs(cfg.FundingRateMean) <= kMaxFundingRate)) {
    return fail("funding_rate_mean: must be from -0.1 to 0.1, got " +
                fmt::format("{}", cfg.FundingRateMean));
  }
  return {};
}

}  // namespace

Config defaults() {
  return Config{};
}

Result<Config> loadConfig(const std::string& path, const ConfigNote& note) {
  Config cfg = defaults();
  const auto inFile = [&path](const Error& error) {
    return std::unexpected(wrap(path + ": ", error));
  };
  // Only a missing file falls back to the defaults; every other failure is reported. A missing
  // file is said, since a path with a typo would run on defaults without a word.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) {
    note("config: no file at " + quote(path) + "; running on defaults");
  } else {
    const auto content = readWholeFile(path);
    if (!content) return std::unexpected(content.error());
    if (auto decoded = Decode(*content, cfg, note); !decoded) return inFile(decoded.error());
  }
  applyIdentityFallback(cfg);
  if (cfg.HistoryCacheDir.empty()) cfg.HistoryCacheDir = defaultCacheDir(path);
  if (auto valid = validate(cfg); !valid) return inFile(valid.error());
  if (auto valid = validateSettings(cfg); !valid) return inFile(valid.error());
  for (const std::string& line : surprisingValues(cfg)) note(line);
  if (const char* key = std::getenv("LUMORA_API_KEY"); key != nullptr && *key != '\0') {
    cfg.LumoraAPIKey = key;
  }
  return cfg;
}

void applyIdentityFallback(Config& cfg) {
  if (cfg.Name.empty()) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) cfg.Name = cwd.filename().string();
    logLine("config: no `name:` set; falling back to " + quote(cfg.Name) +
            " (working directory) — set `name: " + cfg.Name + "` in config.yml");
  }
  if (cfg.Venue.empty()) cfg.Venue = cfg.Name;
}

Result<void> validateSettings(const Config& cfg) {
  // Without a pause between attempts a lost hub would be dialled in a busy loop, and timers
  // without a period would spin; a tick that is not a positive number puts non-finite prices
  // in every market payload.
  if (!std::isfinite(cfg.TickSize) || cfg.TickSize <= 0) {
    return fail("tick_size: must be a finite number greater than 0, got " +
                fmt::format("{}", cfg.TickSize));
  }
  if (auto hub = parseHubURL(cfg.LumoraWSURL); !hub) {
    return fail("lumora_ws_url: " + quote(redactedURL(cfg.LumoraWSURL)) + ": " + hub.error().text);
  }
  if (!parseSlippageModel(cfg.Slippage)) {
    return fail("slippage: must be \"none\", \"fixed\" or \"book\", got " + quote(cfg.Slippage));
  }
  // A negative figure would move fills in the taker's favour; 10000 or more would fill a sell at
  // a price of 0 or less, and a huge one a buy at a price with no JSON form.
  if (!(cfg.SlippageBps >= 0 && cfg.SlippageBps < 10000)) {
    return fail("slippage_bps: must be at least 0 and below 10000, got " +
                fmt::format("{}", cfg.SlippageBps));
  }
  if (auto margin = validateMargin(cfg); !margin) return margin;
  if (auto funding = validateFunding(cfg); !funding) return funding;
  if (cfg.BookDepth < 0)
    return fail("book_depth: must be at least 0, got " + std::to_string(cfg.BookDepth));
  for (const auto& [key, value] : {std::pair{"ticker_interval_ms", cfg.TickerIntervalMs},
                                   std::pair{"snapshot_interval_ms", cfg.SnapshotIntervalMs},
                                   std::pair{"reconnect_base_ms", cfg.ReconnectBaseMs},
                                   std::pair{"reconnect_max_ms", cfg.ReconnectMaxMs}}) {
    if (value < 1)
      return fail(std::string(key) + ": must be at least 1, got " + std::to_string(value));
  }
  return {};
}

Result<void> validate(const Config& cfg, std::chrono::system_clock::time_point now) {
  if (cfg.Mode.empty() || cfg.Mode == "random") return {};
  if (cfg.Mode != "feed") {
    return fail("mode: must be \"random\" or \"feed\", got " + quote(cfg.Mode));
  }
  return validateHistory(cfg, now);
}

std::vector<AccountConfig> resolvedAccounts(const Config& cfg) {
  if (!cfg.Accounts.empty()) return cfg.Accounts;
  return {AccountConfig{}};
}

std::string resolvedAccountID(std::string_view accountID) {
  return accountID.empty() ? "account-1" : std::string(accountID);
}

}  // namespace sandbox
