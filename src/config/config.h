#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace sandbox {

struct AccountConfig {
  std::string AccountID;
};

// The service's configuration: built once before any task starts, read-only afterwards.
struct Config {
  std::vector<AccountConfig> Accounts;
  std::string LumoraWSURL = "ws://127.0.0.1:8080/ws";
  std::string LumoraAPIKey;
  std::string Symbol = "BTC-USD";
  double StartPrice = 105000;
  double TickSize = 1;
  std::int64_t BookDepth = 20;
  std::string Name = "sandbox";
  std::string Venue;
  std::int64_t TickerIntervalMs = 500;
  std::int64_t SnapshotIntervalMs = 1000;
  std::int64_t FillDelayMinMs = 200;
  std::int64_t FillDelayMaxMs = 800;
  double PartialFillProb = 0.3;
  double PriceVolatility = 5;
  std::string Slippage = "none";
  double SlippageBps = 0;
  std::string Mode = "random";
  std::string HistorySource;
  std::string HistoryStart;
  std::string HistoryEnd;
  std::int64_t HistoryGranularitySec = 60;
  std::string HistoryCacheDir;
  std::int64_t ReconnectBaseMs = 500;
  std::int64_t ReconnectMaxMs = 30000;
  double StartingBalance = 100000;
  bool ChargeFees = false;
  double Leverage = 0;  // 0: a cash account, no margin
  double MaintenanceMarginPct = 0.5;
  double FundingIntervalHours = 0;  // 0: no funding
  std::string FundingRate = "0.0001";
  double FundingRateMean = 0.0001;
  std::int64_t AccountTTLSeconds = 0;
  bool AutoStart = true;
  std::int64_t RandomSeed = 0;  // 0: seeded unpredictably
  std::string StatePath;        // empty: every start begins with fresh accounts
  std::string CoinbaseAPIURL = "https://api.exchange.coinbase.com";
  std::string BitstampAPIURL = "https://www.bitstamp.net";
};

// Candle steps, in seconds, that each history source accepts.
inline constexpr std::array<std::int64_t, 6> coinbaseGranularities{60,   300,   900,
                                                                   3600, 21600, 86400};
inline constexpr std::array<std::int64_t, 12> bitstampGranularities{
    60, 180, 300, 900, 1800, 3600, 7200, 14400, 21600, 43200, 86400, 259200};

Config defaults();

// Receives each line that loading has to say about a configuration it accepts: no file at the
// path, a key it does not know, a value that does something other than it reads.
using ConfigNote = std::function<void(std::string_view)>;

// Defaults, then the file (when it exists), the identity fallback, the cache directory
// default, validation, and last the hub key from LUMORA_API_KEY. Errors name the file:
// "PATH: ..." (those of the file system as "open PATH: ..." and "read PATH: ...").
Result<Config> loadConfig(const std::string& path, const ConfigNote& note = logLine);

void applyIdentityFallback(Config& cfg);

Result<void> validate(const Config& cfg, std::chrono::system_clock::time_point now);
inline Result<void> validate(const Config& cfg) {
  return validate(cfg, std::chrono::system_clock::now());
}

// Checks the values that the service cannot run with (for example a reconnection delay of
// zero, which would dial in a busy loop, or a hub URL that could not be dialled).
Result<void> validateSettings(const Config& cfg);

// The configured accounts, or one account with an empty id (single-account mode).
std::vector<AccountConfig> resolvedAccounts(const Config& cfg);

// How an account id is shown: an empty id is "account-1".
std::string resolvedAccountID(std::string_view accountID);

}  // namespace sandbox
