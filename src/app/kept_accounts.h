#pragma once

#include <memory>
#include <string>

#include "accounts/account_handle.h"
#include "base/error.h"
#include "config/config.h"
#include "state/account_store.h"

namespace sandbox {

// The state file of `state_path`, opened, with a line on what it holds; none without the key.
// Fails when the file cannot be used, which stops the start: it is never replaced.
Result<std::unique_ptr<AccountStore>> openKeptAccounts(const Config& cfg);

// Where the account of this id goes on from: as the file kept it, or fresh when the file does
// not know it (or there is no file). Says which in the log.
AccountRecord keptAccount(const AccountStore* store, const Config& cfg,
                          const std::string& accountID);

// Says which accounts the file keeps that the configuration no longer has (no handle of that
// id): they stay in the file untouched.
void reportUnconfiguredAccounts(const AccountStore* store, const AccountHandles& handles);

}  // namespace sandbox
