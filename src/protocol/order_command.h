#pragma once

#include <cstddef>
#include <string>

#include "protocol/order_payload.h"

namespace sandbox {

// An order command as the hub link hands it to its account: the envelope's topic, which says
// what the command is, and its payload, decoded once by the link that routed it.
struct OrderCommand {
  std::string topic;
  OrderPayload payload;
  std::size_t bytes = 0;  // the topic's and the payload's size as they came
};

}  // namespace sandbox
