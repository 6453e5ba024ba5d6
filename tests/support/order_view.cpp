/*
 * Parses the text into a simdjson DOM and copies the known members out through lookups that
 * tolerate failure, so a member of the wrong type reads the same as a missing one.
 */
#include "support/order_view.h"

#include <simdjson.h>

namespace sandbox::test {

OrderView viewOrder(std::string_view json) {
  simdjson::dom::parser parser;
  const simdjson::padded_string text(json);
  // Malformed text or a root that is no object throws here. The object refers to memory of the
  // parser, which must outlive the lookups.
  const simdjson::dom::object object = parser.parse(text);
  const auto string = [&](const char* key) {
    std::string_view value;
    return object[key].get(value) == simdjson::SUCCESS ? std::string(value) : std::string();
  };
  const auto number = [&](const char* key) -> std::optional<double> {
    double value = 0;
    // An integer converts, so 5 reads as 5.0, but a quoted "5" is a string and gives nullopt.
    if (object[key].get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
  };
  OrderView view{
      .orderId = string("order_id"),
      .accountId = string("account_id"),
      .symbol = string("symbol"),
      .side = string("side"),
      .status = string("status"),
      .origQty = number("orig_qty"),
      .qty = number("qty"),
      .filledQty = number("filled_qty"),
      .leavesQty = number("leaves_qty"),
      .price = number("price"),
  };
  if (bool flag = false; object["reduce_only"].get(flag) == simdjson::SUCCESS) {
    view.reduceOnly = flag;
  }
  simdjson::dom::object meta;
  if (object["meta"].get(meta) == simdjson::SUCCESS) {
    for (const auto [key, value] : meta) {
      std::string_view member;
      view.meta[std::string(key)] =
          value.get(member) == simdjson::SUCCESS ? std::string(member) : simdjson::minify(value);
    }
  }
  return view;
}

}  // namespace sandbox::test
