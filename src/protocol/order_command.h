#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/order_payload.h"
#include "protocol/topics.h"

namespace sandbox {

// An order command as the hub link hands it to its account: the envelope's topic, which says
// what the command is, and its payload, decoded once by the link that routed it.
struct OrderCommand {
  TopicText topic;
  OrderPayload payload;
  std::size_t bytes = 0;  // the topic's and the payload's size as they came
  // When the hub link made it from the envelope: the start of the order's time in the service.
  std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now();
};

// What a command asks, read from its topic and never from the payload's status.
enum class CommandKind { Place, Cancel, Expiry, Reprice, Resize };

// A command's kind, the base topic its answers go on (an expiry notice is answered on the
// order's own topic) and the action its exceptions name.
struct CommandTarget {
  CommandKind kind = CommandKind::Place;
  std::string_view baseTopic;
  std::string_view action;
};

CommandKind commandKindOf(std::string_view topic);

// The target of the command on `topic`. Its base topic is a view into `topic`, which is made
// the base topic in place when it differs (an expiry notice's "expiry.X" becomes "order.X"),
// so that no copy is made; the view lasts as long as the string stays unchanged.
CommandTarget targetOf(TopicText& topic);

// False for an order envelope that asks nothing of the venue: on a new order's topic, any
// status but "new" (the updates of another service, say). It gets no answer.
bool asksSomething(CommandKind kind, const OrderPayload& payload);

}  // namespace sandbox
