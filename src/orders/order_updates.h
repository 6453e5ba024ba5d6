#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "config/config.h"
#include "protocol/envelope.h"
#include "protocol/order_payload.h"

namespace sandbox {

// An account's signed net position per symbol: above 0 long, below 0 short.
using Positions = std::unordered_map<std::string, double>;

// A lifecycle update ("open", "partial", "filled", "cancelled") of an order on its base topic.
// The order's quantity is the payload's; qty is the size of this execution for "partial" and
// "filled" and the unfilled rest for "cancelled". Fails only on a number with no JSON form.
Result<Envelope> buildUpdate(const Config& cfg, std::string_view baseTopic, OrderPayload orig,
                             std::string_view status, double qty);

// The refusal of a command: the payload echoed with status "exception" and a meta of exactly
// the action, the reason and the service's name, on base + ".exception".
Result<Envelope> buildException(const Config& cfg, std::string_view baseTopic, OrderPayload orig,
                                std::string_view action, std::string_view message);

// The largest quantity and limit price an order may carry. Far beyond any market, and small
// enough that no sum of fills, entry price or profit the accounts keep can overflow.
inline constexpr double kMaxOrderQty = 1e12;
inline constexpr double kMaxOrderPrice = 1e12;
inline constexpr std::string_view kQtyOutOfRange = "qty out of range (at most 1e12)";
inline constexpr std::string_view kPriceOutOfRange = "price out of range (at most 1e12)";
inline constexpr std::string_view kNewQtyOutOfRange = "meta.new_qty out of range (at most 1e12)";
inline constexpr std::string_view kNewPriceOutOfRange =
    "meta.new_price out of range (at most 1e12)";

// The largest command taken, topic and payload together: its answers repeat both, and must
// stay far below the largest message the hub takes (16 MiB) whatever they add.
inline constexpr std::size_t kMaxCommandBytes = 64 * 1024;

// Empty when the command is small enough, else why not.
std::string checkCommandSize(std::size_t bytes);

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
