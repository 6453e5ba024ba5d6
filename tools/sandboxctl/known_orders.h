#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "protocol/order_payload.h"

namespace sandbox::ctl {

// What this run of sandboxctl has seen of each order: its side, its limit price and its
// quantity as they stand after the reprices and resizes the venue confirmed. The venue's
// updates do not always carry them: its reply to a reprice has the quantity of the reprice
// command (none), its reply to a resize the price of the resize command (none), and a cancel
// before any execution shows the price the order was placed with, whatever reprice followed.
class KnownOrders {
 public:
  // Takes in what an order envelope's payload (a new order as sent, a command or an update)
  // says of its order, and gives the payload to show: an "open" update with the side, price or
  // quantity it lacks, a "cancelled" one before any execution with the order's current price
  // (none when that is not known here). Filled and cancelled orders are forgotten.
  OrderPayload take(OrderPayload p);

 private:
  struct Order {
    std::string side;
    double qty = 0;
    double price = 0;
  };
  // By account and order id.
  using Key = std::pair<std::string, std::string>;

  Order& remember(const Key& key);

  std::map<Key, Order> orders_;
};

}  // namespace sandbox::ctl
