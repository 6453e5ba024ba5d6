// Order payloads as the hub link decodes them for an account's intake, then the intake's own
// checks and answers, which need no running service. A payload that decodes has a wire form
// that decodes back to it (the service echoes payloads in every update), and every command
// can be answered: its exception envelope always builds.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "orders/order_rules.h"
#include "protocol/order_payload.h"
#include "protocol/order_updates.h"

namespace {

constexpr std::string_view kTopic = "order.sandbox.desk-a.BTC-USD";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static simdjson::dom::parser parser;
  static const sandbox::Config cfg = sandbox::defaults();
  static const sandbox::Positions positions = {{"BTC-USD", 1.5}, {"ETH-USD", -2}, {"SOL-USD", 0}};

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = sandbox::decodeOrderPayload(text, parser);
  if (!decoded) return 0;

  const auto encoded = sandbox::encodeOrderPayload(*decoded);
  if (!encoded) __builtin_trap();
  const auto again = sandbox::decodeOrderPayload(*encoded, parser);
  if (!again || *again != *decoded) __builtin_trap();

  // The intake's checks, in its order for a new order, and the meta values of a change.
  std::string_view refusal = sandbox::checkOrderNumbers(*decoded);
  const std::string reduceOnly = sandbox::checkReduceOnly(positions, *decoded);
  if (refusal.empty()) refusal = reduceOnly;
  (void)sandbox::floatFromMeta(decoded->Meta, "new_price");
  (void)sandbox::floatFromMeta(decoded->Meta, "new_qty");

  if (!sandbox::buildException(cfg.Name, kTopic, *decoded, "place", refusal)) __builtin_trap();
  if (refusal.empty() && !sandbox::buildUpdate(cfg.Name, kTopic, *decoded, "open", decoded->Qty)) {
    __builtin_trap();
  }
  return 0;
}
