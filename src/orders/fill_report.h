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

// Where an account's fills are booked the moment they happen, before any update announces
// them: booked fills move the account's figures, and with a state file they are kept there.
class FillLedger {
 public:
  virtual ~FillLedger() = default;
  // False when the fill could not be kept: it must then not be announced. The ledger has said
  // why and stopped the service.
  virtual bool enter(const fillNotification& fill) = 0;
};

inline constexpr std::size_t kFillQueueCapacity = 64;

}  // namespace sandbox
