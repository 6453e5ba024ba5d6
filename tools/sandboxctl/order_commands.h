#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/envelope.h"
#include "protocol/order_payload.h"

namespace sandbox::ctl {

// "order.VENUE.ACCOUNT.SYMBOL": where new orders of an account go. Every update of an order
// comes on the topic its new order went to, followed by ".open", ".filled", ".cancelled" or
// ".exception".
std::string orderTopic(std::string_view venue, std::string_view account, std::string_view symbol);

struct NewOrder {
  std::string id;
  std::string account;  // routes the order to the venue's account
  std::string symbol;
  std::string side;  // "buy" or "sell"
  double qty = 0;
  double price = 0;  // above 0 a limit order, else a market order
  bool reduceOnly = false;
};

// The payload of a new order: status "new".
OrderPayload newOrderPayload(const NewOrder& order);

// An "order" envelope from the source on the topic; fails only on a number that has no JSON
// form.
Result<Envelope> newOrderEnvelope(std::string_view source, std::string topic,
                                  const NewOrder& order);

enum class OrderCommand { Cancel, Reprice, Resize };

// A change of an order that the venue tracks, found by its id.
struct OrderChange {
  OrderCommand command = OrderCommand::Cancel;
  std::string id;
  std::string account;
  std::string symbol;
  double value = 0;  // the new price of a reprice, the new quantity of a resize
};

// The topic that names the command: the order's topic followed by ".cancel", ".reprice" or
// ".resize". Its answers come on the order's topic.
std::string commandTopic(std::string_view orderTopic, OrderCommand command);

// The payload: the order's id, account and symbol, the command word as status, and for a
// reprice or resize the value in meta as "new_price" or "new_qty". Fails when the value has no
// JSON form.
Result<OrderPayload> changePayload(const OrderChange& change);

Result<Envelope> changeEnvelope(std::string_view source, std::string_view orderTopic,
                                const OrderChange& change);

std::string_view commandWord(OrderCommand command);

}  // namespace sandbox::ctl
