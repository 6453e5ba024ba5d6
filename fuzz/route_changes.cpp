// Route changes as the routes manager applies them from a changes envelope's payload, and the
// route list of the start-up seed. A change that is applied leaves its account's set holding
// the route (stored) or not (removed).
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "accounts/route_set.h"
#include "accounts/routes_manager.h"
#include "config/config.h"
#include "json/first_value.h"
#include "protocol/route_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static simdjson::dom::parser parser;
  static const sandbox::Config cfg = [] {
    sandbox::Config config = sandbox::defaults();
    config.Venue = "sandbox";
    return config;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // One account of its own and the set that takes every other account.
  const sandbox::RouteSets sets = {{"desk-a", sandbox::newRouteSet()},
                                   {"", sandbox::newRouteSet()}};
  if (const auto applied = sandbox::applyRouteChange(cfg, sets, text, parser)) {
    const sandbox::routeSet* set = sandbox::routeSetForAccount(sets, applied->accountID);
    if (set == nullptr) __builtin_trap();
    std::size_t held = 0;
    for (const sandbox::RouteConfig& route : *set->snapshot()) {
      if (route.RouteID != applied->routeID) continue;
      if (route.AccountID != applied->accountID || route.Venue != cfg.Venue) __builtin_trap();
      ++held;
    }
    if (held != (applied->removed ? 0U : 1U)) __builtin_trap();
  }

  // The seed reads the first JSON value of the routes response.
  (void)sandbox::decodeRouteList(sandbox::firstJsonValue(text), parser);
  return 0;
}
