/*
 * Links the configured accounts to the records of the state file. The store is opened first; its
 * restored records then give each account its starting point, and are last compared with the
 * handles to find accounts that are no longer configured. A null store means no state file, and
 * the functions that take one accept it.
 */
#include "app/kept_accounts.h"

#include <fmt/format.h>

#include "accounts/position_tracker.h"
#include "base/log.h"

namespace sandbox {

Result<std::unique_ptr<AccountStore>> openKeptAccounts(const Config& cfg) {
  // Null is a success here, distinct from an error, so a caller must test the pointer as well.
  if (cfg.StatePath.empty()) return nullptr;
  auto opened = AccountStore::open(cfg.StatePath, cfg.Venue, cfg.Symbol);
  if (!opened) return std::unexpected(opened.error());
  logLine(fmt::format("sandbox: state: accounts kept in {} ({} in the file)",
                      logValue(cfg.StatePath), (*opened)->restored().size()));
  return opened;
}

AccountRecord keptAccount(const AccountStore* store, const Config& cfg,
                          const std::string& accountID) {
  if (store == nullptr) return {};
  const auto found = store->restored().find(accountID);
  if (found == store->restored().end()) {
    logLine("sandbox: state: account " + logValue(accountID) + " starts fresh");
    return {};
  }
  const AccountRecord& r = found->second;
  // Adds the record's cash to the configured start, so another StartingBalance shifts the balance
  // logged for a restored account.
  const double balance = cfg.StartingBalance + positionTracker(r).cash();
  logLine(fmt::format(
      "sandbox: state: account {} restored: balance {} (deposited {}, realized {}, fees {}, "
      "funding {}), position {} @ {}",
      logValue(accountID), balance, r.deposited, r.realizedPnL, r.totalFee, r.totalFunding, r.qty,
      r.entryPrice));
  return r;
}

void reportUnconfiguredAccounts(const AccountStore* store, const AccountHandles& handles) {
  if (store == nullptr) return;
  for (const auto& [id, record] : store->restored()) {
    if (handles.contains(id)) continue;
    logLine("sandbox: state: account " + logValue(id) +
            " is kept in the file but not configured; it is left as it is");
  }
}

}  // namespace sandbox
