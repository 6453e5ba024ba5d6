#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox::test {

// The members of an order payload as its JSON text has them: a member left out reads as
// nullopt (or empty), so a test tells a missing member from a zero.
struct OrderView {
  std::string orderId;
  std::string accountId;
  std::string symbol;
  std::string side;
  std::string status;
  std::optional<double> origQty;
  std::optional<double> qty;
  std::optional<double> filledQty;
  std::optional<double> leavesQty;
  std::optional<double> price;
  std::optional<bool> reduceOnly;
  std::map<std::string, std::string> meta;  // a string member's text, any other its JSON
};

// Reads an order payload; throws when the text is no JSON object.
OrderView viewOrder(std::string_view json);

}  // namespace sandbox::test
