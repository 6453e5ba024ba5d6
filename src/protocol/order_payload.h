#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace simdjson::dom {
class element;
class parser;
}  // namespace simdjson::dom

namespace sandbox {

// The members of an order payload, with texts held as Text and the meta as MetaHolder: owned
// in an OrderPayload, borrowed in an OrderPayloadView.
template <typename Text, typename MetaHolder>
struct BasicOrderPayload {
  Text OrderID;
  Text AccountID;
  Text Symbol;
  Text Side;
  double OrigQty = 0;
  double Qty = 0;
  double FilledQty = 0;
  double LeavesQty = 0;
  double Price = 0;
  bool ReduceOnly = false;
  bool PostOnly = false;
  double Fee = 0;
  Text FeeAsset;
  Text Status;
  MetaHolder Meta{};  // values are JSON texts, echoed as they came

  bool operator==(const BasicOrderPayload&) const = default;
};

using OrderMeta = std::map<std::string, std::string>;

// The payload of every order envelope: inbound commands and outbound updates alike.
using OrderPayload = BasicOrderPayload<std::string, OrderMeta>;

// The same without owning its members, to write an update from an order kept in another form
// than an OrderPayload. No meta: a null Meta.
using OrderPayloadView = BasicOrderPayload<std::string_view, const OrderMeta*>;

OrderPayloadView viewOf(const OrderPayload& order);
// A payload of its own with the view's members.
OrderPayload ownedCopy(const OrderPayloadView& order);

// The JSON object, keys in declared order, optional members left out when empty. Fails on a
// non-finite number, which has no JSON form.
Result<std::string> encodeOrderPayload(const OrderPayloadView& order);
inline Result<std::string> encodeOrderPayload(const OrderPayload& order) {
  return encodeOrderPayload(viewOf(order));
}

Result<OrderPayload> decodeOrderPayload(std::string_view json, simdjson::dom::parser& parser);
// The same from an element of a document already parsed, such as an envelope's payload.
Result<OrderPayload> readOrderPayload(const simdjson::dom::element& value);

}  // namespace sandbox
