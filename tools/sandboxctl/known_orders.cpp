#include "known_orders.h"

namespace sandbox::ctl {
namespace {

// A watch may see orders whose last update it never gets (refused, or for an account nobody
// simulates); past this many it starts again from nothing rather than grow.
constexpr std::size_t kMaxKnownOrders = 10000;

}  // namespace

KnownOrders::Order& KnownOrders::remember(const Key& key) {
  if (orders_.size() >= kMaxKnownOrders && !orders_.contains(key)) orders_.clear();
  return orders_[key];
}

OrderPayload KnownOrders::take(OrderPayload p) {
  const Key key{p.AccountID, p.OrderID};
  if (p.Status == "new") {
    remember(key) = Order{p.Side, p.Qty, p.Price};
    return p;
  }
  if (p.Status == "open") {
    // The answer to the order itself, or to a reprice (its price) or a resize (its quantity).
    Order& order = remember(key);
    if (!p.Side.empty()) order.side = p.Side;
    if (p.Qty > 0) order.qty = p.Qty;
    if (p.Price > 0) order.price = p.Price;
    p.Side = order.side;
    p.Qty = order.qty;
    p.Price = order.price;
    return p;
  }
  const auto it = orders_.find(key);
  if (it != orders_.end() && p.Side.empty()) p.Side = it->second.side;
  const bool cancelled = p.Status == "cancelled";
  // After an execution the price is the execution's; before, it is the placing command's.
  if (cancelled && p.FilledQty == 0) p.Price = it != orders_.end() ? it->second.price : 0;
  if ((cancelled || p.Status == "filled") && it != orders_.end()) orders_.erase(it);
  return p;
}

}  // namespace sandbox::ctl
