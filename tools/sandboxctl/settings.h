#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"
#include "options.h"

namespace sandbox::ctl {

// Where and as whom the hub commands talk, and what their orders address.
struct HubSettings {
  std::string url;
  std::string apiKey;
  std::string name;
  std::string venue;
  std::string symbol;
  std::string account;
  // The configuration's longest fill delay: a market order's first answer may take that long.
  double longestFillDelaySeconds = 0;
};

// The command line's values over the configuration's (whose API key already is the one of
// LUMORA_API_KEY when that is set). The name defaults to the given one; the account to the
// first configured account, shown as the service shows it. Fails when the name is the
// service's own: the service ignores new orders from itself.
Result<HubSettings> hubSettings(const Options& options, const Config& cfg,
                                const std::string& defaultName);

}  // namespace sandbox::ctl
