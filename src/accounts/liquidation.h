#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "orders/fill_report.h"
#include "protocol/envelope.h"
#include "protocol/route_config.h"

namespace sandbox {

// The order update that tells an account's clients its position was closed by force: status
// "liquidated" on the order topic of the account's route for the symbol (or "order.V.ACCOUNT"
// without one) plus ".liquidated", with an order id of its own. The payload carries the
// closing side, quantity and price, the fee charged and, in its meta, the market price that
// reached the liquidation price.
Result<Envelope> buildLiquidationUpdate(const Config& cfg, std::string_view accountID,
                                        const RouteConfig* route, const fillNotification& close,
                                        double fee, double marketPrice, std::int64_t unixMillis);

}  // namespace sandbox
