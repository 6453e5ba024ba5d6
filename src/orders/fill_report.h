#pragma once

#include <string>

#include "async/bounded_queue.h"

namespace sandbox {

// One execution of an order, reported to the account's position publisher.
struct fillNotification {
  std::string Side;
  double Qty = 0;
  double Price = 0;
};

using FillQueue = BoundedQueue<fillNotification>;

inline constexpr std::size_t kFillQueueCapacity = 64;

}  // namespace sandbox
