#pragma once

#include <boost/intrusive/set_hook.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/atomic_double.h"
#include "orders/order_cancel.h"
#include "orders/packed_payload.h"

namespace sandbox {

// One side of one poll instant of a resting book (see resting_book.h).
class RestingSide;

// What a limit order keeps for its updates from its placement until it triggers.
struct RestingState {
  std::shared_ptr<const std::string> baseTopic;  // shared with the orders placed on it before
  PackedPayload p;
};

// The resting book's node, kept in the order itself.
using RestingHook = boost::intrusive::set_member_hook<boost::intrusive::optimize_size<true>>;

// One tracked order, shared by the account's intake and the order's fill task.
struct sandboxOrder {
  // The command is at most kMaxCommandBytes: its size takes four bytes.
  sandboxOrder(std::string orderID, double p, double q, std::size_t commandBytes = 0)
      : id(std::move(orderID)), price(p), qty(q), bytes(static_cast<std::uint32_t>(commandBytes)) {}

  // Whether the order waits in its account's resting book.
  bool rests() const { return bookHook.is_linked(); }

  std::string id;  // its key among the account's tracked orders
  OrderCancel cancelCh;
  AtomicDouble price;   // replaced by a reprice
  AtomicDouble qty;     // replaced by a resize
  std::uint32_t bytes;  // the size of the command that placed it, counted while tracked
  bool buy = false;
  bool reduceOnly = false;  // needs no margin
  bool maker = false;       // set when a resting order that did not cross the market triggers
  // A limit order's limit crossed the market when it was placed or last repriced: its fill takes
  // liquidity, as if it had met the book at once.
  bool crossed = false;
  std::chrono::steady_clock::time_point arrived;  // of the command that placed it
  std::optional<RestingState> resting;            // a limit order's, until it triggers

  // Its place in the resting book, set by the book alone: the node, the side that holds it, its
  // limit there (the key, which a reprice moves), and the book's own reference to the order.
  RestingHook bookHook;
  RestingSide* bookSide = nullptr;
  double bookLimit = 0;
  std::shared_ptr<sandboxOrder> bookHold;
};

}  // namespace sandbox
