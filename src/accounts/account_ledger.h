#pragma once

#include <string>

#include "accounts/fill_fees.h"
#include "accounts/kept_state.h"
#include "accounts/position_tracker.h"
#include "accounts/route_set.h"
#include "config/config.h"
#include "orders/fill_report.h"
#include "orders/margin.h"
#include "orders/order_rules.h"

namespace sandbox {

// The one keeper of an account's figures. It books each fill the moment it happens (with its
// fee), each deposit, funding payment and reset; with a state file, each change is saved there
// before it is applied, and committed before anything announces it (see KeptState), so nothing
// announced can be forgotten by a restart. After each change it shares what the order side
// checks new orders against: the net position (the reduce-only rule) and, with leverage, the
// balance and the position's margin. A change that cannot be saved is not applied, and the
// service stops. Used on the io thread only.
class AccountLedger final : public FillLedger {
 public:
  // kept: where changes are saved; absent, nothing is. restored: where the account goes on
  // from.
  AccountLedger(const Config& cfg, std::string accountID, const routeSet& routes,
                Positions& positions, MarginAccount& margin, KeptState* kept,
                const AccountRecord& restored = {});

  bool enter(const fillNotification& fill) override;
  bool deposit(double amount);
  // Funding received (above 0) or paid on the open position.
  bool fund(double amount);
  // Back to the starting balance, flat, with nothing deposited, realised, charged or funded.
  bool reset();
  // Commits the changes saved so far, for an answer that announces them; false when they
  // cannot be committed (the service is stopping).
  bool commit();

  const positionTracker& tracker() const { return tracker_; }
  const std::string& accountID() const { return accountID_; }
  // The margin that backs the open position; 0 without leverage.
  double positionMargin() const;

 private:
  // Saves the account as it will be, then makes it so and shares it; false when it cannot be
  // saved.
  bool adopt(const positionTracker& next);
  void share();

  const Config& cfg_;
  std::string accountID_;
  const routeSet& routes_;
  Positions& positions_;
  MarginAccount& margin_;
  KeptState* kept_;  // absent: nothing is kept
  AccountFees fees_;
  positionTracker tracker_;
};

}  // namespace sandbox
