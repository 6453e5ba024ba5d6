#pragma once

#include <string>

#include "accounts/fill_fees.h"
#include "accounts/position_tracker.h"
#include "accounts/route_set.h"
#include "async/run_context.h"
#include "config/config.h"
#include "orders/fill_report.h"
#include "orders/margin.h"
#include "orders/order_rules.h"
#include "state/account_store.h"

namespace sandbox {

// The one keeper of an account's figures. It books each fill the moment it happens (with its
// fee), each deposit, funding payment and reset; with a state file, each change is saved there
// before it is applied, so nothing that is announced afterwards can be forgotten by a restart.
// After each change it shares what the order side checks new orders against: the net position
// (the reduce-only rule) and, with leverage, the balance and the position's margin. A change
// that cannot be saved is not applied: the ledger says why and stops the service. Used on the
// io thread only.
class AccountLedger final : public FillLedger {
 public:
  AccountLedger(RunContext& run, const Config& cfg, std::string accountID, const routeSet& routes,
                Positions& positions, MarginAccount& margin, AccountStore* store,
                const AccountRecord& kept = {});

  bool enter(const fillNotification& fill) override;
  bool deposit(double amount);
  // Funding received (above 0) or paid on the open position.
  bool fund(double amount);
  // Back to the starting balance, flat, with nothing deposited, realised, charged or funded.
  bool reset();

  const positionTracker& tracker() const { return tracker_; }
  const std::string& accountID() const { return accountID_; }
  // The margin that backs the open position; 0 without leverage.
  double positionMargin() const;

 private:
  // Saves the account as it will be, then makes it so and shares it; false when it cannot be
  // saved.
  bool adopt(const positionTracker& next);
  void share();

  RunContext& run_;
  const Config& cfg_;
  std::string accountID_;
  const routeSet& routes_;
  Positions& positions_;
  MarginAccount& margin_;
  AccountStore* store_;  // absent: nothing is kept
  AccountFees fees_;
  positionTracker tracker_;
};

}  // namespace sandbox
