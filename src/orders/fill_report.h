#pragma once

#include <string>

#include "async/bounded_queue.h"

namespace sandbox {

// One execution of an order, reported to the account's position publisher.
struct fillNotification {
  std::string Side;
  double Qty = 0;
  double Price = 0;
  // The order rested in the book before it filled, so it made liquidity (a maker fee) instead
  // of taking it (a taker fee): market orders and limits that crossed the market take.
  bool Maker = false;
};

using FillQueue = BoundedQueue<fillNotification>;

inline constexpr std::size_t kFillQueueCapacity = 64;

}  // namespace sandbox
