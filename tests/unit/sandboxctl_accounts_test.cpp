/*
 * Checks how the tool reads account listings from the admin API, prints them as a table, words the
 * API's refusals and builds request paths. These are plain functions from text to values or text,
 * so no server is involved. The decoders take a caller's simdjson parser, which the tests reuse
 * from call to call.
 */
#include "account_table.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <tuple>

#include "admin_client.h"

namespace sandbox::ctl {
namespace {

TEST(SandboxctlAccounts, ReadsTheListingIntoAnAlignedTable) {
  simdjson::dom::parser parser;
  const auto accounts = decodeAccountList(
      R"([{"account_id":"alpha","venue":"simv","symbol":"BTC-USD","starting_balance":100000,)"
      R"("deposited":250,"realized_pnl":-12.5,"unrealized_pnl":3.004,"balance":100237.5,)"
      R"("available_balance":100237.5,"equity":100240.504},)"
      R"({"account_id":"b","venue":"simv","symbol":"BTC-USD","starting_balance":5,)"
      R"("deposited":0,"realized_pnl":0,"unrealized_pnl":0,"balance":5,"available_balance":5,)"
      R"("equity":5,"extra":true}])",
      parser);
  ASSERT_TRUE(accounts.has_value()) << accounts.error().text;
  // The second entry carries an unknown key, "extra", and is still accepted.
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].StartingBalance, 100000);
  // Text columns are left-aligned and money is right-aligned with two decimals, so 3.004 prints as
  // 3.00. The widest cell or title sets the width of its column.
  EXPECT_EQ(accountTable(*accounts),
            "ACCOUNT  VENUE  SYMBOL     BALANCE  AVAILABLE     EQUITY  DEPOSITED  REALIZED  "
            "UNREALIZED\n"
            "alpha    simv   BTC-USD  100237.50  100237.50  100240.50     250.00    -12.50        "
            "3.00\n"
            "b        simv   BTC-USD       5.00       5.00       5.00       0.00      0.00        "
            "0.00\n");
  // An empty listing still prints its titles, each column as narrow as its title.
  EXPECT_EQ(
      accountTable({}),
      "ACCOUNT  VENUE  SYMBOL  BALANCE  AVAILABLE  EQUITY  DEPOSITED  REALIZED  UNREALIZED\n");

  // In turn: no array, a number field holding text, an element that is no object, and no JSON at
  // all.
  for (const char* bad : {"{}", R"([{"balance":"high"}])", "[1]", "nope"}) {
    EXPECT_FALSE(decodeAccountList(bad, parser).has_value()) << bad;
  }
  // Fields the object leaves out are no error.
  const auto one = decodeAccount(R"({"account_id":"a","balance":7})", parser);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->AccountID, "a");
  EXPECT_EQ(one->Balance, 7);
}

TEST(SandboxctlAccounts, RefusalsShowTheStatusAndTheAPIsMessage) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // A non-empty "error" field is shown alone after the status. Otherwise the body follows as it
  // came, less its final newline, hence "404 404 page not found"; an empty body leaves just the
  // status.
  const Case cases[] = {
      {404, "{\"error\":\"unknown account\"}\n", "404 unknown account"},
      {400, R"({"error":"amount must be greater than 0 and at most 1000000000000"})",
       "400 amount must be greater than 0 and at most 1000000000000"},
      {404, "404 page not found\n", "404 404 page not found"},
      {405, "", "405"},
      {503, R"({"error":""})", "503 {\"error\":\"\"}"},
  };
  simdjson::dom::parser parser;
  for (const Case& c : cases) EXPECT_EQ(refusalText(c.status, c.body, parser), c.want) << c.body;
}

TEST(SandboxctlAccounts, AccountTargetsEncodeTheAccount) {
  // The slash in "a b/c" must become %2F, or it would split the account into two path segments.
  const std::tuple<std::string, std::string_view, std::string> cases[] = {
      {"desk-a", "deposit", "/sandbox/accounts/desk-a/deposit"},
      {"a b/c", "reset", "/sandbox/accounts/a%20b%2Fc/reset"},
      {"", "deposit", "/sandbox/accounts//deposit"},
  };
  for (const auto& [account, action, want] : cases) {
    EXPECT_EQ(accountTarget(account, action), want);
  }
}

}  // namespace
}  // namespace sandbox::ctl
