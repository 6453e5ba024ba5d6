#include "state/account_store.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace sandbox {

namespace {

// "SBOX": marks a file as one of ours, so a database of something else is never written into.
constexpr int kApplicationID = 0x53424F58;
constexpr int kSchemaVersion = 1;

constexpr std::string_view kSchema = R"(
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT;
CREATE TABLE accounts(
  account_id TEXT PRIMARY KEY,
  qty REAL NOT NULL,
  entry_price REAL NOT NULL,
  realized_pnl REAL NOT NULL,
  deposited REAL NOT NULL,
  last_fee REAL NOT NULL,
  total_fee REAL NOT NULL,
  position_funding REAL NOT NULL,
  total_funding REAL NOT NULL
) STRICT;
)";

constexpr std::string_view kColumns =
    "qty, entry_price, realized_pnl, deposited, last_fee, total_fee, position_funding, "
    "total_funding";

// The record's numbers in the order of kColumns, to read (const) or fill in.
template <typename Record>
auto fieldsOf(Record& r) {
  return std::array{&r.qty,     &r.entryPrice, &r.realizedPnL,     &r.deposited,
                    &r.lastFee, &r.totalFee,   &r.positionFunding, &r.totalFunding};
}

std::string errorOf(sqlite3* db, int code) {
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return "it is in use by another process";
  if (db != nullptr && sqlite3_errcode(db) == code) return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

// A statement's handle that finalizes itself.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
};

Result<void> prepare(sqlite3* db, std::string_view sql, Statement& out) {
  const int rc =
      sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &out.stmt, nullptr);
  if (rc != SQLITE_OK) return fail(errorOf(db, rc));
  return {};
}

// Runs statements that return nothing the caller needs.
Result<void> exec(sqlite3* db, std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(errorOf(db, rc));
  return {};
}

// Runs the statement to its first row: true when it has one.
Result<bool> firstRow(sqlite3* db, std::string_view sql, Statement& s) {
  if (auto prepared = prepare(db, sql, s); !prepared) return std::unexpected(prepared.error());
  const int rc = sqlite3_step(s.stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(errorOf(db, rc));
  return rc == SQLITE_ROW;
}

// The first column of the first row, as text; empty when there is no row.
Result<std::string> queryText(sqlite3* db, std::string_view sql) {
  Statement s;
  const auto row = firstRow(db, sql, s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::string();
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
  return std::string(text != nullptr ? text : "");
}

// The first column of the one row, as an integer.
Result<int> queryInt(sqlite3* db, std::string_view sql) {
  Statement s;
  const auto row = firstRow(db, sql, s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("no row from " + std::string(sql));
  return sqlite3_column_int(s.stmt, 0);
}

Result<void> create(sqlite3* db, std::string_view venue, std::string_view symbol) {
  const std::string begin = fmt::format("BEGIN;{}PRAGMA application_id={};PRAGMA user_version={};",
                                        kSchema, kApplicationID, kSchemaVersion);
  if (auto begun = exec(db, begin); !begun) return begun;
  Statement insert;
  if (auto prepared =
          prepare(db, "INSERT INTO settings VALUES('venue', ?1), ('symbol', ?2)", insert);
      !prepared) {
    return prepared;
  }
  sqlite3_bind_text(insert.stmt, 1, venue.data(), static_cast<int>(venue.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.stmt, 2, symbol.data(), static_cast<int>(symbol.size()),
                    SQLITE_TRANSIENT);
  if (const int rc = sqlite3_step(insert.stmt); rc != SQLITE_DONE) return fail(errorOf(db, rc));
  return exec(db, "COMMIT");
}

// Runs a prepared statement that returns no rows, ready to run again.
int step(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc;
}

Result<std::string> setting(sqlite3* db, std::string_view key) {
  return queryText(db, fmt::format("SELECT value FROM settings WHERE key='{}'", key));
}

}  // namespace

Result<std::unique_ptr<AccountStore>> AccountStore::open(const std::string& path,
                                                         std::string_view venue,
                                                         std::string_view symbol) {
  std::unique_ptr<AccountStore> store(new AccountStore(path));
  const int rc = sqlite3_open_v2(path.c_str(), &store->db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    return fail(fmt::format("state file {}: cannot open it: {}", path, errorOf(store->db_, rc)));
  }
  if (auto ready = store->prepare(venue, symbol); !ready) {
    return fail(fmt::format("state file {}: {}", path, ready.error().text));
  }
  if (auto loaded = store->load(); !loaded) {
    return fail(fmt::format("state file {}: {}", path, loaded.error().text));
  }
  return store;
}

AccountStore::~AccountStore() {
  // Best effort: a commit that fails here leaves the file as it was at the last one.
  (void)commit();
  sqlite3_finalize(upsert_);
  sqlite3_finalize(begin_);
  sqlite3_finalize(commit_);
  sqlite3_close(db_);
}

Result<void> AccountStore::prepare(std::string_view venue, std::string_view symbol) {
  sqlite3_extended_result_codes(db_, 0);
  // Held from the first read to the close: a second service on the same file is refused at once
  // instead of the two writing over each other.
  if (auto locked = exec(db_, "PRAGMA locking_mode=EXCLUSIVE"); !locked) return locked;
  // A commit writes each page it changed to the log: a new file gets small pages, since a row of
  // numbers per account is all it holds. A file that exists keeps its own.
  if (auto paged = exec(db_, "PRAGMA page_size=1024"); !paged) return paged;
  const auto owner = queryInt(db_, "PRAGMA application_id");
  if (!owner) return std::unexpected(owner.error());
  const auto tables = queryInt(db_, "SELECT count(*) FROM sqlite_schema");
  if (!tables) return std::unexpected(tables.error());
  if (*owner != kApplicationID && (*owner != 0 || *tables != 0)) {
    return fail("it is not a state file of this service");
  }
  const auto check = queryText(db_, "PRAGMA quick_check");
  if (!check) return std::unexpected(check.error());
  if (*check != "ok") return fail("it is damaged (" + *check + ")");
  const auto journal = queryText(db_, "PRAGMA journal_mode=WAL");
  if (!journal) return std::unexpected(journal.error());
  if (*journal != "wal") return fail("cannot write ahead (journal mode " + *journal + ")");
  if (auto synced = exec(db_, "PRAGMA synchronous=NORMAL"); !synced) return synced;
  if (*owner == 0) {
    if (auto created = create(db_, venue, symbol); !created) return created;
  }
  const auto version = queryInt(db_, "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  if (*version != kSchemaVersion) {
    return fail(
        fmt::format("it was written by another version of the service (layout {}, this "
                    "one reads {})",
                    *version, kSchemaVersion));
  }
  for (const auto& [key, want] : {std::pair{"venue", venue}, std::pair{"symbol", symbol}}) {
    const auto held = setting(db_, key);
    if (!held) return std::unexpected(held.error());
    if (*held != want) {
      return fail(
          fmt::format("it keeps the accounts of {} {}, the configuration has {}; use "
                      "another state_path",
                      key, *held, want));
    }
  }
  const std::string upsert = fmt::format(
      "INSERT INTO accounts(account_id, {0}) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(account_id) DO UPDATE SET ({0}) = (?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      kColumns);
  for (const auto& [sql, statement] : {std::pair{std::string_view(upsert), &upsert_},
                                       std::pair{std::string_view("BEGIN"), &begin_},
                                       std::pair{std::string_view("COMMIT"), &commit_}}) {
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, statement, nullptr);
    if (rc != SQLITE_OK) return fail(errorOf(db_, rc));
  }
  return {};
}

Result<void> AccountStore::load() {
  Statement rows;
  if (auto prepared =
          sandbox::prepare(db_, fmt::format("SELECT account_id, {} FROM accounts", kColumns), rows);
      !prepared) {
    return prepared;
  }
  for (;;) {
    const int rc = sqlite3_step(rows.stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(errorOf(db_, rc));
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(rows.stmt, 0));
    const std::string accountID(id != nullptr ? id : "");
    AccountRecord record;
    int column = 1;
    for (double* field : fieldsOf(record)) {
      const int type = sqlite3_column_type(rows.stmt, column);
      *field = sqlite3_column_double(rows.stmt, column);
      if ((type != SQLITE_FLOAT && type != SQLITE_INTEGER) || !std::isfinite(*field)) {
        return fail(fmt::format("account {} has a {} that is not a finite number", accountID,
                                sqlite3_column_name(rows.stmt, column)));
      }
      ++column;
    }
    restored_.insert_or_assign(accountID, record);
  }
}

bool AccountStore::pending() const {
  return sqlite3_get_autocommit(db_) == 0;
}

Result<void> AccountStore::save(std::string_view accountID, const AccountRecord& record) {
  int rc = pending() ? SQLITE_DONE : step(begin_);
  if (rc == SQLITE_DONE) {
    sqlite3_bind_text(upsert_, 1, accountID.data(), static_cast<int>(accountID.size()),
                      SQLITE_STATIC);
    int column = 2;
    for (const double* field : fieldsOf(record)) sqlite3_bind_double(upsert_, column++, *field);
    rc = step(upsert_);
    sqlite3_clear_bindings(upsert_);
  }
  if (rc != SQLITE_DONE) {
    return fail(fmt::format("state file {}: cannot save account {}: {}", path_, accountID,
                            errorOf(db_, rc)));
  }
  return {};
}

Result<void> AccountStore::commit() {
  // A failed commit may leave the transaction open or roll it back; either way what it held is
  // not in the file.
  if (const int rc = pending() ? step(commit_) : SQLITE_DONE; rc != SQLITE_DONE) {
    return fail(fmt::format("state file {}: cannot commit: {}", path_, errorOf(db_, rc)));
  }
  return {};
}

}  // namespace sandbox
