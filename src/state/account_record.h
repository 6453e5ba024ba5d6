#pragma once

namespace sandbox {

// What an account has gained and holds, in plain numbers: everything its balance and position
// are figured from. The balance is the starting balance plus deposited + realized - totalFee +
// totalFunding; the starting balance comes from the configuration.
struct AccountRecord {
  double qty = 0;  // net position: above 0 long, below 0 short
  double entryPrice = 0;
  double realizedPnL = 0;
  double deposited = 0;
  double lastFee = 0;  // of the latest fill
  double totalFee = 0;
  double positionFunding = 0;  // since the open position opened
  double totalFunding = 0;

  bool operator==(const AccountRecord&) const = default;
};

}  // namespace sandbox
