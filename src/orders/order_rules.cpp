/*
 * Stateless checks of an order's numbers and reduce-only flag, plus a strict number lookup in its
 * meta; the caller supplies the positions, and nothing here changes them.
 */
#include "orders/order_rules.h"

#include <charconv>
#include <cmath>

namespace sandbox {
// Magnitudes are compared, so -2e12 fails like 2e12 while exactly 1e12 passes. The quantity is
// tested first and is the one reported when both are out.
std::string_view checkOrderNumbers(const OrderPayload& p) {
  // Written so that a NaN fails too.
  if (!(std::abs(p.Qty) <= kMaxOrderQty)) return kQtyOutOfRange;
  if (!(std::abs(p.Price) <= kMaxOrderPrice)) return kPriceOutOfRange;
  return {};
}

std::string checkReduceOnly(const Positions& positions, const OrderPayload& p) {
  if (!p.ReduceOnly) return {};
  const auto it = positions.find(p.Symbol);
  // A symbol without an entry passes; only an entry of exactly 0 is refused as having no position.
  if (it == positions.end()) return {};
  const double qty = it->second;
  if (qty == 0) return "reduce_only rejected: no open position on " + p.Symbol + " to reduce";
  if (p.Side == "sell" && qty < 0) {
    return "reduce_only rejected: position on " + p.Symbol +
           " is already short, a sell would increase it";
  }
  if (p.Side == "buy" && qty > 0) {
    return "reduce_only rejected: position on " + p.Symbol +
           " is already long, a buy would increase it";
  }
  return {};
}

std::optional<double> floatFromMeta(const std::map<std::string, std::string>& meta,
                                    std::string_view key) {
  const auto it = meta.find(std::string(key));
  if (it == meta.end()) return std::nullopt;
  // Meta values are compact JSON texts: a number begins with a minus sign or a digit.
  const std::string& text = it->second;
  if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" stops at the x and gives nullopt, as does a number too
  // large for a double.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace sandbox
