#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "orders/fill_report.h"
#include "protocol/route_config.h"

namespace sandbox {

// What one account's fills are charged: with fees on, the fee percent of the account's first
// route for the symbol, the maker fee for an order that rested before it filled, else the taker
// fee. A route change counts from the next fill. Used by the account's ledger only.
class AccountFees {
 public:
  AccountFees(const Config& cfg, std::string accountID);

  // The fill's fee (negative: a rebate); 0 with fees off, for an account without a route for
  // the symbol and for a fee percent outside -100..100, each of the last two logged once.
  double feeFor(const fillNotification& fill, const std::vector<RouteConfig>& routes);

 private:
  const Config& cfg_;
  std::string accountID_;
  bool toldNoRoute_ = false;
  bool toldAbsurdFee_ = false;
};

}  // namespace sandbox
