#pragma once

#include <string>

#include "protocol/order_payload.h"

namespace sandbox {

// An order command as the hub link hands it to its account: the envelope's topic, which says
// what the command is, and its payload, decoded once by the link that routed it.
struct OrderCommand {
  std::string topic;
  OrderPayload payload;
};

}  // namespace sandbox
