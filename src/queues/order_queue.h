#pragma once

#include <cstddef>
#include <string_view>

#include "async/bounded_queue.h"
#include "protocol/order_command.h"

namespace sandbox {

inline std::size_t queuedBytes(const OrderCommand& command) {
  return command.bytes;
}

// An account's inbound order commands, from the hub link to the account's intake. The link
// never waits on it, so one slow account cannot stall the link for the others: a command that
// finds the queue full is answered at once with an exception that says the account is busy.
using OrderQueue = BoundedQueue<OrderCommand>;

inline constexpr std::size_t kOrderQueueCapacity = 256;
inline constexpr std::size_t kOrderQueueBytes = 4 * 1024 * 1024;

inline constexpr std::string_view kAccountBusy = "account is busy";

}  // namespace sandbox
