/*
 * Builds the messages that answer an order command, and holds the checks that can refuse one. Both
 * builders work on their own copy of the payload, rewrite its status and quantities, and pass it
 * to one helper that encodes and wraps it. The checks return a reason as text, which is empty when
 * the command passes.
 */
#include "orders/order_updates.h"

#include <charconv>
#include <cmath>

#include "json/writer.h"

namespace sandbox {
namespace {

// Shared last step of both builders, so updates and exceptions alike go out durable. An encoding
// error is handed back before any envelope is made.
Result<Envelope> orderEnvelope(const Config& cfg, std::string topic, const OrderPayload& p) {
  auto payload = encodeOrderPayload(p);
  if (!payload) return std::unexpected(payload.error());
  Envelope env = envelope(cfg.Name, "order", std::move(topic), std::move(*payload));
  env.Durable = true;
  return env;
}

}  // namespace

Result<Envelope> buildUpdate(const Config& cfg, std::string_view baseTopic, OrderPayload orig,
                             std::string_view status, double qty) {
  OrderPayload& p = orig;
  // Saved first because the payload's Qty is overwritten below, while every case still needs the
  // ordered amount.
  const double ordered = p.Qty;
  p.Status = status;
  // The quantities of any other status stay as handed in.
  const auto quantities = [&](double shown, double filled, double leaves) {
    p.OrigQty = ordered;
    p.Qty = shown;
    p.FilledQty = filled;
    p.LeavesQty = leaves;
  };
  if (status == "open") {
    quantities(ordered, 0, ordered);
  } else if (status == "partial") {
    // For an order of 10 and an execution of 4: Qty 4, FilledQty 4, LeavesQty 6.
    quantities(qty, qty, ordered - qty);
  } else if (status == "filled") {
    // The order counts as wholly filled whatever the last execution's size: 6 of 10 gives Qty 6,
    // FilledQty 10, LeavesQty 0.
    quantities(qty, ordered, 0);
  } else if (status == "cancelled") {
    // Here qty is the unfilled rest: 6 left of 10 gives FilledQty 4 and LeavesQty 6.
    quantities(qty, ordered - qty, qty);
  }
  // Partial and full fills share the ".filled" topic, so a subscriber tells them apart by the
  // payload's status. Any other status is its own suffix, such as ".cancelled".
  const bool fill = status == "partial" || status == "filled";
  std::string topic(baseTopic);
  topic += fill ? std::string_view(".filled") : std::string_view(".");
  if (!fill) topic += status;
  return orderEnvelope(cfg, std::move(topic), p);
}

Result<Envelope> buildException(const Config& cfg, std::string_view baseTopic, OrderPayload orig,
                                std::string_view action, std::string_view message) {
  OrderPayload& p = orig;
  p.Status = "exception";
  p.OrigQty = p.Qty;
  std::string actionJson, messageJson, sourceJson;
  // Meta values are JSON texts, so each plain string is quoted and escaped before it is stored.
  // The assignment below replaces whatever meta the command carried.
  appendJsonString(actionJson, action);
  appendJsonString(messageJson, message);
  appendJsonString(sourceJson, cfg.Name);
  p.Meta = {{"action", std::move(actionJson)},
            {"message", std::move(messageJson)},
            {"source", std::move(sourceJson)}};
  return orderEnvelope(cfg, std::string(baseTopic) + ".exception", p);
}

// The limit itself passes: 65536 bytes are taken, 65537 refused.
std::string checkCommandSize(std::size_t bytes) {
  if (bytes <= kMaxCommandBytes) return {};
  return "order command too large (" + std::to_string(bytes) + " bytes; at most " +
         std::to_string(kMaxCommandBytes) + ")";
}

std::string_view checkOrderNumbers(const OrderPayload& p) {
  // Written so that a NaN fails too.
  if (!(std::abs(p.Qty) <= kMaxOrderQty)) return kQtyOutOfRange;
  if (!(std::abs(p.Price) <= kMaxOrderPrice)) return kPriceOutOfRange;
  return {};
}

std::string checkReduceOnly(const Positions& positions, const OrderPayload& p) {
  if (!p.ReduceOnly) return {};
  const auto it = positions.find(p.Symbol);
  // No entry for the symbol means no objection; an entry of 0 is refused below.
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
  // This turns away quoted numbers, true, null, objects and arrays before parsing.
  if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace sandbox
