/*
 * Builds the order update for a forced close, shaped as a reduce-only order that filled whole.
 */
#include "accounts/liquidation.h"

#include "json/writer.h"
#include "protocol/order_updates.h"

namespace sandbox {

Result<Envelope> buildLiquidationUpdate(const Config& cfg, std::string_view accountID,
                                        const RouteConfig* route, const fillNotification& close,
                                        double fee, double marketPrice, std::int64_t unixMillis) {
  // The market price goes into the meta as JSON text. It is written first, so that a number the
  // writer refuses ends the call before the payload is built.
  std::string market;
  JsonWriter w(market);
  w.number(marketPrice);
  if (auto done = w.finish(); !done) return std::unexpected(done.error());
  // Account and time make up the id: acc1 at 1700000000000 gives liq-acc1-1700000000000.
  OrderPayload p{.OrderID = "liq-" + std::string(accountID) + "-" + std::to_string(unixMillis),
                 .AccountID = std::string(accountID),
                 .Symbol = cfg.Symbol,
                 .Side = close.Side,
                 .OrigQty = close.Qty,
                 .Qty = close.Qty,
                 .FilledQty = close.Qty,
                 .Price = close.Price,
                 .ReduceOnly = true,
                 .Fee = fee,
                 .Meta = {{"mark_price", std::move(market)}}};
  // A route with an empty order topic falls back too, just like no route.
  const std::string baseTopic = route != nullptr && !route->Topics.Order.empty()
                                    ? route->Topics.Order
                                    : "order." + cfg.Venue + "." + std::string(accountID);
  return buildUpdate(cfg.Name, baseTopic, std::move(p), "liquidated", close.Qty);
}

}  // namespace sandbox
