/*
 * Exercises the deposit endpoint from request to answer: the server hands a valid amount to the
 * account's publisher and replies with the resulting snapshot. Tests that expect a deposit to
 * succeed call startPublisher(); leaving it out keeps a deposit waiting, which is how the busy and
 * abandoned cases arise. Refusals are compared by their exact body, and the account's deposited
 * total shows whether an amount was applied.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/admin_server_fixture.h"
#include "support/http_connection.h"
#include "support/http_request.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using AdminDepositTest = test::AdminServerFixture;
using test::HttpConnection;
using test::httpRequest;

const std::string kDepositPath = "/sandbox/accounts/alpha/deposit";
const std::string kBadBody = R"({"error":"body must be JSON like {\"amount\": 1000}"})"
                             "\n";
const std::string kBadAmount =
    R"({"error":"amount must be greater than 0 and at most 1000000000000"})"
    "\n";
const std::string kUnknown = R"({"error":"unknown account"})"
                             "\n";

// Whole numbers are converted to double as well. A missing or non-numeric field makes value()
// throw, which fails the test.
double depositedIn(const std::string& json) {
  simdjson::dom::parser parser;
  return parser.parse(json)["deposited"].get_double().value();
}

TEST_F(AdminDepositTest, AppliesTheAmountAndAnswersWithTheSnapshot) {
  addAccount("alpha", true);
  startPublisher("alpha");
  startServer();
  // A complete value followed by text that is not JSON. Padded to 2000 bytes it still counts as 1,
  // taking the total from 250 to 251.
  const std::string early = R"({"amount": 1} and then other things)";
  const struct {
    std::string body;
    double deposited;  // in all, after it
  } cases[] = {
      {R"({"amount": 250})", 250},
      // Only the first value counts, and it ends well within the body.
      {early + std::string(2000 - early.size(), 'x'), 251},
      {R"( {"AMOUNT": 0.5, "note": "x"} )", 251.5},
      {R"({"amount": 1000000000000})", 1000000000251.5},
  };
  // One connection for all: each answer leaves it ready for the next request.
  HttpConnection connection(port);
  // The totals build on each other, so the order of the cases matters. The last adds the largest
  // allowed amount to 251.5: the bound applies to one deposit, not to the sum, and a double holds
  // the result exactly.
  for (const auto& c : cases) {
    const auto reply = connection.request("POST", kDepositPath, c.body);
    ASSERT_EQ(reply.status, 200) << c.body << ": " << reply.body;
    EXPECT_EQ(reply.body, snapshotJson("alpha") + "\n");
    EXPECT_EQ(depositedIn(reply.body), c.deposited);
    EXPECT_EQ(deposited("alpha"), c.deposited);
  }
}

TEST_F(AdminDepositTest, RejectsBadBodiesAndAmounts) {
  addAccount("alpha", true);
  startPublisher("alpha");
  startServer();
  // Two kinds of refusal: text that does not give an object with a usable amount gets kBadBody,
  // and an amount outside the range gets kBadAmount. A null or absent amount is answered like 0.
  const struct {
    std::string body;
    std::string reply;
  } cases[] = {
      {"", kBadBody},
      {" \n ", kBadBody},
      {"amount=5", kBadBody},
      {R"({"amount": "5"})", kBadBody},
      {R"([{"amount": 5}])", kBadBody},
      {R"({"amount": 5)", kBadBody},
      // The value would end only after the first 1024 bytes.
      {R"({"amount":)" + std::string(1100, ' ') + "5}", kBadBody},
      {R"({"amount": 1000000000001})", kBadAmount},
      {R"({"amount": 0})", kBadAmount},
      {R"({"amount": -5})", kBadAmount},
      {R"({"amount": null})", kBadAmount},
      {"{}", kBadAmount},
  };
  for (const auto& c : cases) {
    const auto reply = httpRequest(port, "POST", kDepositPath, c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  // The publisher is running, so any amount let through would show in the total.
  EXPECT_EQ(deposited("alpha"), 0);
}

TEST_F(AdminDepositTest, NamesAnUnknownAccountBeforeLookingAtTheBody) {
  addAccount("alpha", true);
  startServer();
  // No publisher is needed, as no case gets as far as handing over a deposit. For "nobody" a valid
  // body changes nothing: the answer is 404 either way.
  const struct {
    std::string target;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"/sandbox/accounts/nobody/deposit", "", 404, kUnknown},
      {"/sandbox/accounts/nobody/deposit", R"({"amount": 5})", 404, kUnknown},
      {"/sandbox/accounts/no%20one/deposit?amount=5", "", 404, kUnknown},
      // The id is percent-decoded: this is alpha, and its empty body is looked at.
      {"/sandbox/accounts/%61lpha/deposit", "", 400, kBadBody},
  };
  for (const auto& c : cases) {
    const auto reply = httpRequest(port, "POST", c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.reply) << c.target;
  }
}

TEST_F(AdminDepositTest, SaysBusyWhenThePublisherDoesNotTakeTheDeposit) {
  addAccount("alpha", true);
  limits.deposit = 300ms;
  startServer();
  // Without a publisher nobody takes the deposit, so the server gives up after limits.deposit,
  // shortened to 300 ms above.
  const auto reply = httpRequest(port, "POST", kDepositPath, R"({"amount": 5})");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, R"({"error":"account is busy, try again"})"
                        "\n");
}

TEST_F(AdminDepositTest, DropsTheDepositOfAClientThatWentAway) {
  addAccount("alpha", true);
  startServer();
  {
    // limits.deposit keeps its default here, so it is the client's leaving, at the end of this
    // scope, that has to withdraw the deposit.
    HttpConnection gone(port);
    const std::string body = R"({"amount": 250})";
    gone.send("POST " + kDepositPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
    // Long enough for the server to wait on the publisher, well short of its deadline.
    std::this_thread::sleep_for(300ms);
  }
  // Gives the server time to notice the closed connection before a publisher starts.
  std::this_thread::sleep_for(300ms);
  // A publisher now would take a deposit that is still waiting before any later one.
  startPublisher("alpha");
  const auto reply = httpRequest(port, "POST", kDepositPath, R"({"amount": 7})");
  EXPECT_EQ(reply.status, 200);
  // If the abandoned 250 were still waiting, the total would be 257.
  EXPECT_EQ(depositedIn(reply.body), 7);
  EXPECT_EQ(deposited("alpha"), 7);
}

}  // namespace
}  // namespace sandbox
