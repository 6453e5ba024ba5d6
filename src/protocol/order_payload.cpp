/*
 * Converts order payloads to JSON text and back. Writing works on a borrowed view, and an owned
 * payload reaches the encoder through viewOf; reading fills an owned payload from a parsed
 * element, guided by a table of keys. The table and the encoder each spell the keys themselves, so
 * a key changed in one must change in the other.
 */
#include "protocol/order_payload.h"

#include <simdjson.h>

#include "json/reader.h"
#include "json/writer.h"

namespace sandbox {
namespace {

// Meta is read raw because its values stay JSON texts, which the encoder writes back without
// quoting them again.
constexpr JsonField<OrderPayload> kOrderFields[] = {
    {"order_id", readMember<&OrderPayload::OrderID, readString>},
    {"account_id", readMember<&OrderPayload::AccountID, readString>},
    {"symbol", readMember<&OrderPayload::Symbol, readString>},
    {"side", readMember<&OrderPayload::Side, readString>},
    {"orig_qty", readMember<&OrderPayload::OrigQty, readDouble>},
    {"qty", readMember<&OrderPayload::Qty, readDouble>},
    {"filled_qty", readMember<&OrderPayload::FilledQty, readDouble>},
    {"leaves_qty", readMember<&OrderPayload::LeavesQty, readDouble>},
    {"price", readMember<&OrderPayload::Price, readDouble>},
    {"reduce_only", readMember<&OrderPayload::ReduceOnly, readBool>},
    {"post_only", readMember<&OrderPayload::PostOnly, readBool>},
    {"fee", readMember<&OrderPayload::Fee, readDouble>},
    {"fee_asset", readMember<&OrderPayload::FeeAsset, readString>},
    {"status", readMember<&OrderPayload::Status, readString>},
    {"meta", readMember<&OrderPayload::Meta, readRaw>},
};

}  // namespace

namespace {

// One payload's members as another kind holds them: its texts through `text`, its meta through
// `meta`. Both conversions list the members here only.
template <typename To, typename From, typename Text, typename Meta>
To convertPayload(const From& from, Text text, Meta meta) {
  // Designated initializers must keep the struct's declared order. A member added to the struct
  // but not here still compiles, and both conversions then silently leave it at its default.
  return {.OrderID = text(from.OrderID),
          .AccountID = text(from.AccountID),
          .Symbol = text(from.Symbol),
          .Side = text(from.Side),
          .OrigQty = from.OrigQty,
          .Qty = from.Qty,
          .FilledQty = from.FilledQty,
          .LeavesQty = from.LeavesQty,
          .Price = from.Price,
          .ReduceOnly = from.ReduceOnly,
          .PostOnly = from.PostOnly,
          .Fee = from.Fee,
          .FeeAsset = text(from.FeeAsset),
          .Status = text(from.Status),
          .Meta = meta(from.Meta)};
}

}  // namespace

OrderPayloadView viewOf(const OrderPayload& order) {
  // The text lambda takes a reference so that the view points into the order itself; a by-value
  // parameter would leave it dangling. The order must outlive the view, its meta included, and
  // stay unchanged meanwhile.
  return convertPayload<OrderPayloadView>(
      order, [](const std::string& text) { return std::string_view(text); },
      [](const OrderMeta& meta) { return meta.empty() ? nullptr : &meta; });
}

OrderPayload ownedCopy(const OrderPayloadView& order) {
  return convertPayload<OrderPayload>(
      order, [](std::string_view text) { return std::string(text); },
      [](const OrderMeta* meta) { return meta != nullptr ? *meta : OrderMeta{}; });
}

Result<std::string> encodeOrderPayload(const OrderPayloadView& order) {
  std::string out;
  out.reserve(256);
  JsonWriter w(out);
  w.beginObject();
  // The id, symbol, side, qty and status are written even when empty or zero. The other members
  // are left out at their defaults: a freshly opened order of 5 shows qty 5 and leaves_qty 5 but
  // no filled_qty.
  w.key("order_id"_key).string(order.OrderID);
  if (!order.AccountID.empty()) w.key("account_id"_key).string(order.AccountID);
  w.key("symbol"_key).string(order.Symbol);
  w.key("side"_key).string(order.Side);
  if (order.OrigQty != 0) w.key("orig_qty"_key).number(order.OrigQty);
  w.key("qty"_key).number(order.Qty);
  if (order.FilledQty != 0) w.key("filled_qty"_key).number(order.FilledQty);
  if (order.LeavesQty != 0) w.key("leaves_qty"_key).number(order.LeavesQty);
  if (order.Price != 0) w.key("price"_key).number(order.Price);
  if (order.ReduceOnly) w.key("reduce_only"_key).boolean(true);
  if (order.PostOnly) w.key("post_only"_key).boolean(true);
  if (order.Fee != 0) w.key("fee"_key).number(order.Fee);
  if (!order.FeeAsset.empty()) w.key("fee_asset"_key).string(order.FeeAsset);
  w.key("status"_key).string(order.Status);
  if (order.Meta != nullptr && !order.Meta->empty()) {
    w.key("meta"_key).beginObject();
    // Each value must already be valid JSON, since it goes out unescaped; a plain text has to be
    // quoted before it enters the meta.
    for (const auto& [key, value] : *order.Meta) w.key(key).raw(value);
    w.endObject();
  }
  w.endObject();
  // Writing errors surface only here, so the text must not be used before this check.
  if (auto done = w.finish(); !done) return std::unexpected(done.error());
  return out;
}

Result<OrderPayload> decodeOrderPayload(std::string_view json, simdjson::dom::parser& parser) {
  auto value = parseJson(parser, json);
  if (!value) return std::unexpected(value.error());
  // The parsed value lives in the parser's buffers until its next parse, so the members are copied
  // out before returning.
  return readOrderPayload(*value);
}

Result<OrderPayload> readOrderPayload(const JsonValue& value) {
  OrderPayload order;
  if (auto done = readObject<OrderPayload>(value, order, kOrderFields); !done) {
    return std::unexpected(done.error());
  }
  return order;
}

}  // namespace sandbox
