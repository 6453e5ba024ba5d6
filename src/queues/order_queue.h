#pragma once

#include <cstddef>

#include "async/bounded_queue.h"
#include "protocol/order_command.h"

namespace sandbox {

// An account's inbound order commands, from the hub link to the account's intake. The link
// never waits on it, so one slow account cannot stall the link for the others: a command that
// finds the queue full is dropped.
using OrderQueue = BoundedQueue<OrderCommand>;

inline constexpr std::size_t kOrderQueueCapacity = 256;

}  // namespace sandbox
