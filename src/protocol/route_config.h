#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace simdjson::dom {
class parser;
}

namespace sandbox {

struct RouteTopics {
  std::string Market;
  std::string Order;

  bool operator==(const RouteTopics&) const = default;
};

// One route as the platform serves it: it ties an account to a venue and a symbol. The
// service reads the account, venue, symbol and taker fee; the rest is carried along.
struct RouteConfig {
  std::string RouteID;
  std::string AccountID;
  std::string Symbol;
  std::string Venue;
  double TickSize = 0;
  std::int64_t BookDepth = 0;
  double MakerFeePercent = 0;
  double TakerFeePercent = 0;
  std::int64_t SizeDecimals = 0;
  double DefaultSize = 0;
  std::int64_t DefaultTTL = 0;
  std::string DefaultOrderType;
  bool DefaultPostOnly = false;
  bool DefaultReduceOnly = false;
  bool DefaultShowPnl = false;
  bool DefaultShowRaw = false;
  std::string DefaultOrderMode;
  double DefaultSizePercent = 0;
  double DefaultExitPercent = 0;
  double DefaultExitAmount = 0;
  std::string DefaultExitAmountUnit;
  RouteTopics Topics;
  std::map<std::string, std::string> ExplorerMeta;

  bool operator==(const RouteConfig&) const = default;
};

// The payload of a route change. Data holds the route as JSON text; it is empty when the
// member was absent.
struct ChangesPayload {
  bool Deleted = false;
  std::string Data;

  bool operator==(const ChangesPayload&) const = default;
};

// Each decoder reads one whole JSON text. The parser is the caller's, kept for reuse.
Result<RouteConfig> decodeRouteConfig(std::string_view json, simdjson::dom::parser& parser);
Result<ChangesPayload> decodeChangesPayload(std::string_view json, simdjson::dom::parser& parser);
// A list of routes; null is an empty list.
Result<std::vector<RouteConfig>> decodeRouteList(std::string_view json,
                                                 simdjson::dom::parser& parser);

}  // namespace sandbox
