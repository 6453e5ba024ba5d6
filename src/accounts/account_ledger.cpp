#include "accounts/account_ledger.h"

#include "base/log.h"

namespace sandbox {

AccountLedger::AccountLedger(RunContext& run, const Config& cfg, std::string accountID,
                             const routeSet& routes, Positions& positions, MarginAccount& margin,
                             AccountStore* store, const AccountRecord& kept)
    : run_(run),
      cfg_(cfg),
      accountID_(std::move(accountID)),
      routes_(routes),
      positions_(positions),
      margin_(margin),
      store_(store),
      fees_(cfg, accountID_),
      tracker_(kept) {
  share();
}

bool AccountLedger::enter(const fillNotification& fill) {
  positionTracker next = tracker_;
  next.applyFill(fill);
  next.chargeFee(fees_.feeFor(fill, routes_.snapshot()));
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

double AccountLedger::positionMargin() const {
  if (cfg_.Leverage <= 0) return 0;
  return sandbox::positionMargin(tracker_.qty(), tracker_.entryPrice(), cfg_.Leverage);
}

bool AccountLedger::adopt(const positionTracker& next) {
  if (store_ != nullptr) {
    if (auto saved = store_->save(accountID_, next.record()); !saved) {
      logLine("sandbox: " + saved.error().text +
              "; the service stops, so that nothing is announced that a restart would not know");
      run_.fail();
      return false;
    }
  }
  tracker_ = next;
  share();
  return true;
}

void AccountLedger::share() {
  positions_[cfg_.Symbol] = tracker_.qty();
  margin_.balance = cfg_.StartingBalance + tracker_.cash();
  margin_.positionsMargin = positionMargin();
}

}  // namespace sandbox
