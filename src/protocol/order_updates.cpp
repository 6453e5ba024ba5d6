/*
 * Builds the envelopes that answer order commands and checks sizes on the way in and out. Both
 * builders rewrite their own copy of the payload, then share one helper that encodes it and marks
 * the envelope durable; an encoding error passes through to sendable, which logs it.
 */
#include "protocol/order_updates.h"

#include "base/log.h"
#include "json/writer.h"

namespace sandbox {
namespace {

Result<Envelope> orderEnvelope(std::string_view source, TopicText topic,
                               const OrderPayloadView& p) {
  auto payload = encodeOrderPayload(p);
  if (!payload) return std::unexpected(payload.error());
  Envelope env = envelope(source, "order", std::move(topic), std::move(*payload));
  env.Durable = true;
  return env;
}

}  // namespace

Result<Envelope> buildUpdate(std::string_view source, std::string_view baseTopic,
                             OrderPayloadView orig, std::string_view status, double qty) {
  OrderPayloadView& p = orig;
  // Kept aside because the lambda below overwrites Qty.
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
    quantities(qty, qty, ordered - qty);
  } else if (status == "filled") {
    // For an order of 10 whose last execution is 6, this shows qty 6, filled 10 and leaves 0.
    quantities(qty, ordered, 0);
  } else if (status == "cancelled") {
    // With 6 of 10 unfilled, this shows qty 6, filled 4 and leaves 6.
    quantities(qty, ordered - qty, qty);
  }
  // Partial and full fills share the ".filled" topic; the payload's status tells them apart.
  const bool fill = status == "partial" || status == "filled";
  return orderEnvelope(source, TopicText::joined({baseTopic, ".", fill ? "filled" : status}), p);
}

Result<Envelope> buildException(std::string_view source, std::string_view baseTopic,
                                OrderPayload orig, std::string_view action,
                                std::string_view message) {
  OrderPayload& p = orig;
  p.Status = "exception";
  p.OrigQty = p.Qty;
  // The encoder writes meta values raw, so these texts are quoted and escaped first; otherwise the
  // payload would not be valid JSON.
  std::string actionJson, messageJson, sourceJson;
  appendJsonString(actionJson, action);
  appendJsonString(messageJson, message);
  appendJsonString(sourceJson, source);
  p.Meta = {{"action", std::move(actionJson)},
            {"message", std::move(messageJson)},
            {"source", std::move(sourceJson)}};
  return orderEnvelope(source, TopicText::joined({baseTopic, ".exception"}), viewOf(p));
}

bool sendable(const Result<Envelope>& env) {
  if (!env) {
    logLine("sandbox: order envelope: " + env.error().text);
    return false;
  }
  if (fitsHubMessage(*env)) return true;
  logLine("sandbox: order envelope on " + logValue(env->Topic) +
          " not sent: larger than the hub takes");
  return false;
}

std::string checkCommandSize(std::size_t bytes) {
  // The limit is inclusive: 65536 bytes pass, 65537 do not.
  if (bytes <= kMaxCommandBytes) return {};
  return "order command too large (" + std::to_string(bytes) + " bytes; at most " +
         std::to_string(kMaxCommandBytes) + ")";
}

}  // namespace sandbox
