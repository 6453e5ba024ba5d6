#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/envelope.h"
#include "protocol/order_payload.h"

namespace simdjson::dom {
class parser;
}

namespace sandbox::ctl {

enum class UpdateStatus { Open, Partial, Filled, Cancelled, Exception };

// What the venue published about an order.
struct OrderUpdate {
  UpdateStatus status = UpdateStatus::Open;
  std::string baseTopic;  // the topic of the order, or of the command for an exception
  OrderPayload payload;
  // An exception's refused action ("place", "cancel", "reprice", "resize", "expiry") and its
  // reason.
  std::string action;
  std::string message;
};

// Reads an "order" envelope as an update: its payload's status is "open", "partial",
// "filled", "cancelled" or "exception", and its topic ends with the word that status is
// published under (".filled" for "partial" and "filled"). Anything else, commands included,
// and a payload that does not decode give nullopt.
std::optional<OrderUpdate> decodeOrderUpdate(const Envelope& env, simdjson::dom::parser& parser);

// Filled, cancelled and exception: nothing more comes for that order or command.
bool isFinal(UpdateStatus status);

std::string_view statusWord(UpdateStatus status);

}  // namespace sandbox::ctl
