/*
 * Runs an account's ledger, its state store and the positions and margin they feed together, with
 * no server involved. LedgerDesk owns everything a ledger refers to; a test opens a store, wraps
 * it in a KeptState and builds the ledger on both, in that order. One test closes the store and
 * builds a second ledger from what the file kept. The other tries a change that cannot be saved
 * and checks that the totals did not move.
 */
#include "accounts/account_ledger.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <limits>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

// One account's ledger over a state file in a directory of its own.
class LedgerDesk {
 public:
  LedgerDesk() {
    cfg.Venue = "simv";
    cfg.StartingBalance = 1000;
    cfg.ChargeFees = true;
    cfg.Leverage = 10;
    // The fee is in percent: buying 2 at 100 costs 200 * 0.1 / 100 = 0.2.
    routes->set(RouteConfig{.RouteID = "r1", .Symbol = "BTC-USD", .TakerFeePercent = 0.1});
  }

  std::unique_ptr<AccountStore> openStore() {
    auto store = AccountStore::open(path, cfg.Venue, cfg.Symbol);
    // A gtest ASSERT needs a function that returns void, so a failed open is thrown instead and
    // fails the running test.
    if (!store) throw std::runtime_error(store.error().text);
    return std::move(*store);
  }
  // The account's ledger on the store, going on from what the store kept of it.
  std::unique_ptr<AccountLedger> ledgerOn(const AccountStore& store, KeptState& kept) {
    const auto found = store.restored().find("acc");
    // An account the store does not know starts from a default record, as on the first open of a
    // new file.
    return std::make_unique<AccountLedger>(
        cfg, "acc", *routes, positions, margin, &kept,
        found != store.restored().end() ? found->second : AccountRecord{});
  }

  boost::asio::io_context io;
  RunContext run{io};
  Config cfg;
  std::shared_ptr<routeSet> routes = newRouteSet();
  Positions positions;
  MarginAccount margin;
  const test::TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and this one reads dir.
  const std::string path = dir.path() + "/state.db";
};

TEST(AccountLedger, EveryChangeIsKeptAndAReopenedLedgerGoesOnFromIt) {
  LedgerDesk desk;
  AccountRecord before;
  {
    // The scope closes this store before the file is opened again; a second open would be refused
    // while it lasts.
    auto store = desk.openStore();
    KeptState kept(desk.run, store.get());
    auto ledger = desk.ledgerOn(*store, kept);
    ASSERT_TRUE(ledger->enter(fillNotification{"buy", 2, 100}));
    ASSERT_TRUE(ledger->enter(fillNotification{"sell", 1, 110}));
    EXPECT_TRUE(store->pending());  // saved, to be committed before anything announces it
    ASSERT_TRUE(ledger->commit());
    EXPECT_FALSE(store->pending());
    // No explicit commit follows these two changes, yet the reopened store has to hold both.
    ASSERT_TRUE(ledger->deposit(50));
    ASSERT_TRUE(ledger->fund(-0.25));
    before = ledger->tracker().record();
  }
  // 2 @ 100, 1 sold at 110: 10 realised, fees 0.2 + 0.11, funding paid 0.25.
  EXPECT_EQ(before.qty, 1);
  EXPECT_EQ(before.entryPrice, 100);
  EXPECT_DOUBLE_EQ(before.totalFee, 0.31);
  {
    auto store = desk.openStore();
    EXPECT_EQ(store->restored().at("acc"), before);
    // Wiped so that the values checked below can only come from building the new ledger, not from
    // the first one.
    desk.positions.clear();
    desk.margin = {};
    KeptState kept(desk.run, store.get());
    auto ledger = desk.ledgerOn(*store, kept);
    // What the order side checks is there before any change.
    EXPECT_EQ(desk.positions.at("BTC-USD"), 1);
    EXPECT_DOUBLE_EQ(desk.margin.balance, 1000 + 10 + 50 - 0.31 - 0.25);
    // One unit at 100 with leverage 10 ties up 100 / 10 = 10.
    EXPECT_EQ(desk.margin.positionsMargin, 10);
    ASSERT_TRUE(ledger->reset());
    EXPECT_EQ(desk.positions.at("BTC-USD"), 0);
    EXPECT_EQ(desk.margin.balance, 1000);
  }
  // The reset was saved as well: a fresh open finds the account with a default record.
  EXPECT_EQ(desk.openStore()->restored().at("acc"), AccountRecord{});
}

TEST(AccountLedger, AChangeThatCannotBeKeptIsNotAppliedAndStopsTheService) {
  const test::StderrCapture log;
  LedgerDesk desk;
  auto store = desk.openStore();
  KeptState kept(desk.run, store.get());
  auto ledger = desk.ledgerOn(*store, kept);
  ASSERT_TRUE(ledger->deposit(50));
  // A number the file cannot hold.
  EXPECT_FALSE(ledger->deposit(std::numeric_limits<double>::quiet_NaN()));
  // Still the 50 from before: the refused deposit reached neither the tracker nor the margin,
  // which stays at 1000 + 50.
  EXPECT_EQ(ledger->tracker().deposited(), 50);
  EXPECT_EQ(desk.margin.balance, 1050);
  EXPECT_TRUE(desk.run.failed());
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("sandbox: state file " + desk.path + ": cannot save account acc: "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(
      "; the service stops, so that nothing is announced that a restart would not know"))
      << lines[0];
}

}  // namespace
}  // namespace sandbox
