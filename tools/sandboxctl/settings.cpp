/*
 * Merges command line options with the configuration into the settings that the hub commands
 * share.
 */
#include "settings.h"

#include "base/log.h"

namespace sandbox::ctl {

Result<HubSettings> hubSettings(const Options& options, const Config& cfg,
                                const std::string& defaultName) {
  // The fallback account is worked out even when an account option is given, so the list of
  // resolved accounts must never be empty. 2500 ms becomes 2.5 s.
  HubSettings settings{
      .url = options.hubURL.value_or(cfg.LumoraWSURL),
      .apiKey = options.apiKey.value_or(cfg.LumoraAPIKey),
      .name = options.name.value_or(defaultName),
      .venue = options.venue.value_or(cfg.Venue),
      .symbol = options.symbol.value_or(cfg.Symbol),
      .account =
          options.account.value_or(resolvedAccountID(resolvedAccounts(cfg).front().AccountID)),
      .longestFillDelaySeconds = static_cast<double>(cfg.FillDelayMaxMs) / 1000,
  };
  // Checked after merging, so a default name is refused as well.
  if (settings.name == cfg.Name) {
    return fail("--name " + quote(settings.name) +
                " is the service's own name: the service ignores orders from itself");
  }
  return settings;
}

}  // namespace sandbox::ctl
