#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "state/account_record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sandbox {

// The accounts kept for good in one SQLite file, one row per account. Saves go into one open
// transaction, which commit() ends: what a caller announces only after a commit survives the
// process being killed, and saves made in a burst share one commit (one write of the file
// instead of one each). The file is written ahead (WAL) and synced at checkpoints only
// (synchronous=NORMAL): a power loss may take the latest commits, a crash of the process does
// not. The file is held exclusively while open, so two services never write into one. Closing
// commits what is still open. Used on one thread.
class AccountStore {
 public:
  // Opens the file, or creates it when it does not exist. A file that is not a state file of
  // this service, is damaged, is held by another process or keeps the accounts of another venue
  // or symbol is refused, never replaced; the error says why.
  static Result<std::unique_ptr<AccountStore>> open(const std::string& path, std::string_view venue,
                                                    std::string_view symbol);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  const std::string& path() const { return path_; }
  // The accounts the file held when it was opened, by account id.
  const std::map<std::string, AccountRecord>& restored() const { return restored_; }
  // Replaces the account's row in the open transaction, opening one when none is.
  Result<void> save(std::string_view accountID, const AccountRecord& record);
  // Commits the open transaction; nothing to do when none is.
  Result<void> commit();
  // A transaction is open: saves wait for their commit.
  bool pending() const;

 private:
  explicit AccountStore(std::string path) : path_(std::move(path)) {}
  Result<void> prepare(std::string_view venue, std::string_view symbol);
  Result<void> load();

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  std::map<std::string, AccountRecord> restored_;
};

}  // namespace sandbox
