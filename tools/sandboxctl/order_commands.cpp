/*
 * Builds the topics, payloads and envelopes for new orders and for changes to existing ones. A new
 * order goes to the order's own topic, a change to that topic plus a command word. Encoding errors
 * are handed back to the caller before an envelope is made.
 */
#include "order_commands.h"

#include "json/writer.h"

namespace sandbox::ctl {

// Venue "sim", account "main" and symbol "BTC" give "order.sim.main.BTC".
std::string orderTopic(std::string_view venue, std::string_view account, std::string_view symbol) {
  std::string topic = "order.";
  topic.append(venue).append(".").append(account).append(".").append(symbol);
  return topic;
}

OrderPayload newOrderPayload(const NewOrder& order) {
  return OrderPayload{.OrderID = order.id,
                      .AccountID = order.account,
                      .Symbol = order.symbol,
                      .Side = order.side,
                      .Qty = order.qty,
                      .Price = order.price,
                      .ReduceOnly = order.reduceOnly,
                      .Status = "new"};
}

Result<Envelope> newOrderEnvelope(std::string_view source, std::string topic,
                                  const NewOrder& order) {
  auto payload = encodeOrderPayload(newOrderPayload(order));
  if (!payload) return std::unexpected(payload.error());
  return envelope(source, "order", std::move(topic), std::move(*payload));
}

// The same word ends the command's topic, fills the payload's status and opens the error text, so
// changing it here changes all three.
std::string_view commandWord(OrderCommand command) {
  switch (command) {
    case OrderCommand::Cancel:
      return "cancel";
    case OrderCommand::Reprice:
      return "reprice";
    case OrderCommand::Resize:
      return "resize";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::string commandTopic(std::string_view orderTopic, OrderCommand command) {
  std::string topic(orderTopic);
  topic.append(".").append(commandWord(command));
  return topic;
}

Result<OrderPayload> changePayload(const OrderChange& change) {
  // Side, quantity and price are not set: a change names the order and carries its new value in
  // meta.
  OrderPayload payload{.OrderID = change.id,
                       .AccountID = change.account,
                       .Symbol = change.symbol,
                       .Status = std::string(commandWord(change.command))};
  // A cancel returns before the value is looked at, so even a value that is not finite does no
  // harm there.
  if (change.command == OrderCommand::Cancel) return payload;
  std::string number;
  if (!appendDouble(number, change.value)) {
    return fail(std::string(commandWord(change.command)) + ": the value must be a finite number");
  }
  // The number is stored as text: a reprice to 101.5 puts "101.5" under "new_price".
  payload.Meta.emplace(change.command == OrderCommand::Reprice ? "new_price" : "new_qty",
                       std::move(number));
  return payload;
}

Result<Envelope> changeEnvelope(std::string_view source, std::string_view orderTopic,
                                const OrderChange& change) {
  auto payload = changePayload(change);
  if (!payload) return std::unexpected(payload.error());
  auto encoded = encodeOrderPayload(*payload);
  if (!encoded) return std::unexpected(encoded.error());
  return envelope(source, "order", commandTopic(orderTopic, change.command), std::move(*encoded));
}

}  // namespace sandbox::ctl
