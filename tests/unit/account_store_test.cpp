/*
 * Checks the SQLite file that keeps the account records: saved records come back after a reopen,
 * unsuitable files are refused unchanged, and a file already in use cannot be opened twice. Normal
 * use goes through AccountStore, while bad files are made behind its back with raw bytes or a
 * separate SQLite connection. An open gives either a store or an error, and the tests compare the
 * error's text because it has to name the file and the reason.
 */
#include "state/account_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/process.h"

namespace sandbox {
namespace {

// Reads in binary mode so that two results can be compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs SQL on the file with a connection of its own, as another program would.
void runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // A failing ASSERT leaves the function at once, so the message is copied and both SQLite's
  // string and the connection are released before the result is checked.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Every field has a different value, so two columns swapped in saving or loading would break the
// comparison.
const AccountRecord kLong{.qty = 0.5,
                          .entryPrice = 101.25,
                          .realizedPnL = -3.5,
                          .deposited = 250,
                          .lastFee = 0.05,
                          .totalFee = 1.25,
                          .positionFunding = -0.01,
                          .totalFunding = 0.02};

TEST(AccountStore, KeepsEachSavedAccountAcrossAReopenAndStartsEmpty) {
  const test::TempDir dir;
  const std::string path = dir.path() + "/state.db";
  {
    auto store = AccountStore::open(path, "simv", "BTC-USD");
    ASSERT_TRUE(store) << store.error().text;
    EXPECT_TRUE((*store)->restored().empty());
    ASSERT_TRUE((*store)->save("desk-a", AccountRecord{.deposited = 1}));
    ASSERT_TRUE((*store)->save("desk-a", kLong));  // replaces the row
    ASSERT_TRUE((*store)->save("desk-b", AccountRecord{.qty = -2, .entryPrice = 99}));
  }
  auto reopened = AccountStore::open(path, "simv", "BTC-USD");
  ASSERT_TRUE(reopened) << reopened.error().text;
  const auto& restored = (*reopened)->restored();
  // Three saves leave two accounts, because the second save of desk-a overwrote the first.
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored.at("desk-a"), kLong);
  EXPECT_EQ(restored.at("desk-b"), (AccountRecord{.qty = -2, .entryPrice = 99}));
}

TEST(AccountStore, RefusesAFileItCannotTrustAndLeavesItAsItIs) {
  const test::TempDir dir;
  const std::string ours = dir.path() + "/ours.db";
  {
    auto store = AccountStore::open(ours, "simv", "BTC-USD");
    ASSERT_TRUE(store) << store.error().text;
    ASSERT_TRUE((*store)->save("desk-a", kLong));
  }
  const std::string infinite = dir.path() + "/infinite.db";
  // Copied only after the scope above has closed the store, so nothing is still writing to the
  // file.
  std::filesystem::copy_file(ours, infinite);
  // 9e999 is beyond the range of a double, so SQLite stores it as infinity.
  runSql(infinite, "UPDATE accounts SET realized_pnl = 9e999");
  const std::string foreign = dir.path() + "/foreign.db";
  // SQLite creates the missing file, which gives a valid database that has none of this service's
  // tables.
  runSql(foreign, "CREATE TABLE orders(id TEXT)");
  const std::string damaged = dir.path() + "/damaged.db";
  {
    std::string bytes = contentOf(ours);
    // The header and the first page stay; every page after it is garbage.
    ASSERT_GT(bytes.size(), 2048u);
    for (std::size_t i = 1024; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    std::ofstream(damaged, std::ios::binary) << bytes;
  }

  const struct {
    const char* what;
    std::string path;
    std::string symbol;
    std::string says;  // empty: any reason
  } cases[] = {
      {"not a database", dir.write("text.db", std::string(4096, 'x')), "BTC-USD",
       "file is not a database"},
      {"a database of something else", foreign, "BTC-USD", "not a state file of this service"},
      {"the accounts of another symbol", ours, "ETH-USD",
       "it keeps the accounts of symbol BTC-USD, the configuration has ETH-USD"},
      {"a number that is not finite", infinite, "BTC-USD",
       "account desk-a has a realized_pnl that is not a finite number"},
      {"damaged pages", damaged, "BTC-USD", ""},
      {"a directory that does not exist", dir.path() + "/missing/state.db", "BTC-USD",
       "cannot open it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Noted before the open, so that a refused open that creates or rewrites a file shows up
    // below. Only the case with the missing directory has no file beforehand.
    const bool existed = std::filesystem::exists(c.path);
    const std::string before = existed ? contentOf(c.path) : "";
    const auto store = AccountStore::open(c.path, "simv", c.symbol);
    ASSERT_FALSE(store);
    // Whatever the reason, the message starts with the file's path.
    EXPECT_TRUE(store.error().text.starts_with("state file " + c.path + ": "))
        << store.error().text;
    EXPECT_NE(store.error().text.find(c.says), std::string::npos) << store.error().text;
    EXPECT_EQ(std::filesystem::exists(c.path), existed);
    if (existed) {
      EXPECT_EQ(contentOf(c.path), before);
    }
  }
}

TEST(AccountStore, OneFileServesOneServiceAtATime) {
  const test::TempDir dir;
  const std::string path = dir.path() + "/state.db";
  auto first = AccountStore::open(path, "simv", "BTC-USD");
  ASSERT_TRUE(first) << first.error().text;
  // Both opens happen in this one process, so the refusal holds between two stores and not just
  // between processes, although its text speaks of another process.
  const auto second = AccountStore::open(path, "simv", "BTC-USD");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "state file " + path + ": it is in use by another process");
  // The first one goes on saving.
  EXPECT_TRUE((*first)->save("desk-a", kLong));
}

}  // namespace
}  // namespace sandbox
