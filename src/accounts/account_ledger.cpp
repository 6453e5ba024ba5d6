/*
 * Works out each change to an account on a copy of its tracker, then hands the copy to adopt(),
 * which saves it, makes it current and refreshes the shared position and margin figures.
 * Committing is a separate step, left to the caller through commit().
 */
#include "accounts/account_ledger.h"

namespace sandbox {

AccountLedger::AccountLedger(const Config& cfg, std::string accountID, const routeSet& routes,
                             Positions& positions, MarginAccount& margin, KeptState* kept,
                             const AccountRecord& restored)
    : cfg_(cfg),
      accountID_(std::move(accountID)),
      routes_(routes),
      positions_(positions),
      margin_(margin),
      kept_(kept),
      fees_(cfg, accountID_),
      tracker_(restored) {
  // Restored figures must reach the order checks before the first change arrives.
  share();
}

bool AccountLedger::enter(const fillNotification& fill) {
  positionTracker next = tracker_;
  next.applyFill(fill);
  next.chargeFee(fees_.feeFor(fill, *routes_.snapshot()));
  return adopt(next);
}

bool AccountLedger::deposit(double amount) {
  positionTracker next = tracker_;
  next.deposit(amount);
  return adopt(next);
}

bool AccountLedger::fund(double amount) {
  positionTracker next = tracker_;
  next.fund(amount);
  return adopt(next);
}

bool AccountLedger::reset() {
  return adopt(positionTracker());
}

bool AccountLedger::commit() {
  return kept_ == nullptr || kept_->commit();
}

double AccountLedger::positionMargin() const {
  if (cfg_.Leverage <= 0) return 0;
  return sandbox::positionMargin(tracker_.qty(), tracker_.entryPrice(), cfg_.Leverage);
}

bool AccountLedger::adopt(const positionTracker& next) {
  // Saving comes first, so a failure leaves both the tracker and the shared figures as they were.
  if (kept_ != nullptr && !kept_->save(accountID_, next.record())) return false;
  tracker_ = next;
  share();
  return true;
}

void AccountLedger::share() {
  positions_[cfg_.Symbol] = tracker_.qty();
  // With a starting balance of 1000 and cash of -50, the shared balance is 950.
  margin_.balance = cfg_.StartingBalance + tracker_.cash();
  margin_.positionsMargin = positionMargin();
}

}  // namespace sandbox
