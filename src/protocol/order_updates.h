#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/envelope.h"
#include "protocol/order_payload.h"

namespace sandbox {

// Order updates carry the service's name as their source.
// A lifecycle update ("open", "partial", "filled", "cancelled") of an order on its base topic.
// The order's quantity is the payload's; qty is the size of this execution for "partial" and
// "filled" and the unfilled rest for "cancelled". Fails only on a number with no JSON form.
Result<Envelope> buildUpdate(std::string_view source, std::string_view baseTopic,
                             OrderPayloadView orig, std::string_view status, double qty);
inline Result<Envelope> buildUpdate(std::string_view source, std::string_view baseTopic,
                                    const OrderPayload& orig, std::string_view status, double qty) {
  return buildUpdate(source, baseTopic, viewOf(orig), status, qty);
}

// The refusal of a command: the payload echoed with status "exception" and a meta of exactly
// the action, the reason and the source (the service's name), on base + ".exception".
Result<Envelope> buildException(std::string_view source, std::string_view baseTopic,
                                OrderPayload orig, std::string_view action,
                                std::string_view message);

// True when the envelope was built and the hub takes a message of its size; otherwise false,
// and a log line says why it is not sent. An update too large for the hub is not sent: the hub
// would drop the link, and with it the updates of other orders on the way.
bool sendable(const Result<Envelope>& env);

// The largest command taken, topic and payload together: its answers repeat both, and must
// stay far below the largest message the hub takes (16 MiB) whatever they add.
inline constexpr std::size_t kMaxCommandBytes = 64 * 1024;

// Empty when the command is small enough, else why not.
std::string checkCommandSize(std::size_t bytes);

}  // namespace sandbox
