#pragma once

#include <string>

#include "protocol/route_config.h"

namespace sandbox::test {

// A route of the venue "sandbox" with only the fields the tests look at.
inline RouteConfig makeRoute(std::string id, std::string account = "a", double takerFee = 0) {
  return RouteConfig{.RouteID = std::move(id),
                     .AccountID = std::move(account),
                     .Venue = "sandbox",
                     .TakerFeePercent = takerFee};
}

}  // namespace sandbox::test
