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

// The payload of every order envelope: inbound commands and outbound updates alike.
struct OrderPayload {
  std::string OrderID;
  std::string AccountID;
  std::string Symbol;
  std::string Side;
  double OrigQty = 0;
  double Qty = 0;
  double FilledQty = 0;
  double LeavesQty = 0;
  double Price = 0;
  bool ReduceOnly = false;
  bool PostOnly = false;
  double Fee = 0;
  std::string FeeAsset;
  std::string Status;
  std::map<std::string, std::string> Meta;  // values are JSON texts, echoed as they came

  bool operator==(const OrderPayload&) const = default;
};

// The JSON object, keys in declared order, optional members left out when empty. Fails on a
// non-finite number, which has no JSON form.
Result<std::string> encodeOrderPayload(const OrderPayload& order);

Result<OrderPayload> decodeOrderPayload(std::string_view json, simdjson::dom::parser& parser);
// The same from an element of a document already parsed, such as an envelope's payload.
Result<OrderPayload> readOrderPayload(const simdjson::dom::element& value);

}  // namespace sandbox
