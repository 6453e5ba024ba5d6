#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/atomic_double.h"
#include "orders/order_cancel.h"
#include "orders/packed_payload.h"

namespace sandbox {

struct sandboxOrder;

// Resting limit orders of one side of one poll instant, by limit.
using RestingSide = std::multimap<double, std::shared_ptr<sandboxOrder>>;

// What a resting order keeps while no task runs for it.
struct RestingState {
  std::shared_ptr<const std::string> baseTopic;  // shared with the orders placed on it before
  PackedPayload p;
  RestingSide* side = nullptr;  // where the order waits, by its limit
  RestingSide::iterator position;
  // The limit crossed the market when the order was placed or last repriced: its fill takes
  // liquidity, as if it had met the book at once.
  bool crossed = false;
};

// One tracked order, shared by the account's intake and the order's fill task.
struct sandboxOrder {
  // The command is at most kMaxCommandBytes: its size takes four bytes.
  sandboxOrder(double p, double q, std::size_t commandBytes = 0)
      : price(p), qty(q), bytes(static_cast<std::uint32_t>(commandBytes)) {}

  OrderCancel cancelCh;
  AtomicDouble price;   // replaced by a reprice
  AtomicDouble qty;     // replaced by a resize
  std::uint32_t bytes;  // the size of the command that placed it, counted while tracked
  bool buy = false;
  bool reduceOnly = false;  // needs no margin
  bool maker = false;       // set when a resting order that did not cross the market triggers
  std::chrono::steady_clock::time_point arrived;  // of the command that placed it
  // Set while the order rests in its account's resting book.
  std::unique_ptr<RestingState> resting;
};

}  // namespace sandbox
