#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "protocol/order_payload.h"

namespace sandbox {

// An account's signed net position per symbol: above 0 long, below 0 short.
using Positions = std::unordered_map<std::string, double>;

// The largest quantity and limit price an order may carry. Far beyond any market, and small
// enough that no sum of fills, entry price or profit the accounts keep can overflow.
inline constexpr double kMaxOrderQty = 1e12;
inline constexpr double kMaxOrderPrice = 1e12;
inline constexpr std::string_view kQtyOutOfRange = "qty out of range (at most 1e12)";
inline constexpr std::string_view kPriceOutOfRange = "price out of range (at most 1e12)";
inline constexpr std::string_view kNewQtyOutOfRange = "meta.new_qty out of range (at most 1e12)";
inline constexpr std::string_view kNewPriceOutOfRange =
    "meta.new_price out of range (at most 1e12)";

// How many orders an account may have open (resting, or waiting for their fill), and how
// large their commands may be together; a new order beyond either is refused.
inline constexpr std::size_t kMaxOpenOrders = 10'000;
inline constexpr std::size_t kMaxOpenOrderBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kTooManyOpenOrders =
    "account is busy: too many open orders (at most 10000, 64 MiB of commands)";

// Empty when the order's quantity and price are within the limits above, else why not.
std::string_view checkOrderNumbers(const OrderPayload& p);

// Empty when the order may be placed, else why a reduce-only order would not reduce the
// position. Only the direction is compared, never the size.
std::string checkReduceOnly(const Positions& positions, const OrderPayload& p);

// A number stored under the key of an order's meta; nullopt for a missing key or any other JSON
// kind (a string that spells a number included).
std::optional<double> floatFromMeta(const std::map<std::string, std::string>& meta,
                                    std::string_view key);

}  // namespace sandbox
