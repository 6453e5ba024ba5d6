/*
 * Runs seedRoutes against a local fake HTTP server and checks which routes end up in which
 * account's set, what is logged and which error comes back. The tests share two helpers: hubAt
 * points a Config at the server, and seed creates the route sets, makes the call and returns
 * copies of everything to compare. The cases cover the reply body, the single-account setup, the
 * request itself, and three ways to get no reply: a deadline, a cancellation and an address that
 * cannot be parsed.
 */
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/route_seed.h"
#include "support/fake_http_server.h"
#include "support/route_maker.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

using test::makeRoute;

using test::FakeHttpServer;
using Clock = std::chrono::steady_clock;

struct Seeded {
  Result<void> result;
  std::map<std::string, std::vector<RouteConfig>> routes;  // by account, sorted by route id
  std::vector<std::string> log;
};

// The /ws path and the query belong to the websocket address; the request is expected at /routes
// on the same host and port. An empty accounts list selects the single-account setup.
Config hubAt(const FakeHttpServer& server, std::vector<std::string> accounts = {"a", "b"}) {
  Config cfg;
  cfg.Venue = "sandbox";
  cfg.LumoraWSURL = "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws?client=sandbox";
  for (std::string& account : accounts) cfg.Accounts.push_back({std::move(account)});
  return cfg;
}

// seedRoutes fills sets that already exist, so one is made for each resolved account first. The
// deadline arrives as a duration and becomes a point in time only at the call.
Seeded seed(const Config& cfg, RunContext& run, Clock::duration deadline = kSeedDeadline) {
  RouteSets sets;
  for (const AccountConfig& account : resolvedAccounts(cfg))
    sets[account.AccountID] = newRouteSet();
  // The capture has to be in place before seedRoutes runs, or its log lines would be missed.
  const test::StderrCapture capture;
  Seeded seeded{seedRoutes(Clock::now() + deadline, run, cfg, sets), {}, {}};
  seeded.log = capture.messages();
  for (const auto& [account, set] : sets) {
    std::vector<RouteConfig> routes = *set->snapshot();
    // Sorting the copy keeps the comparison independent of the order in which the set holds its
    // routes.
    std::ranges::sort(routes, {}, &RouteConfig::RouteID);
    seeded.routes[account] = std::move(routes);
  }
  return seeded;
}

// With accounts a and b in venue sandbox, r3 drops out for its venue and r4 for its account. The
// second r1 replaces the first, so the fee that remains is 0.2, yet both are logged.
const std::string kList = R"([
  {"route_id":"r1","account_id":"a","venue":"sandbox","taker_fee_percent":0.1},
  {"route_id":"r2","account_id":"b","venue":"sandbox"},
  {"route_id":"r3","account_id":"a","venue":"elsewhere"},
  {"route_id":"r4","account_id":"c","venue":"sandbox"},
  {"route_id":"r1","account_id":"a","venue":"sandbox","taker_fee_percent":0.2}
] trailing text is not read)";

TEST(SeedRoutesTest, StoresTheRoutesOfTheVenueWhateverTheStatus) {
  const std::vector<std::string> listLog = {
      R"(sandbox: position: seeded route r1 (account "a"))",
      R"(sandbox: position: seeded route r2 (account "b"))",
      R"(sandbox: position: seeded route r1 (account "a"))",
  };
  const std::map<std::string, std::vector<RouteConfig>> listRoutes = {
      {"a", {makeRoute("r1", "a", 0.2)}}, {"b", {makeRoute("r2", "b")}}};
  const std::map<std::string, std::vector<RouteConfig>> none = {{"a", {}}, {"b", {}}};
  // The body alone decides the outcome: a list sent with status 500 is stored, and null counts as
  // an empty list. A bad second route keeps the valid first one out too, so nothing is stored from
  // a list that fails to decode. "404 page not found" fails as an integer because its leading
  // number is read as the JSON value.
  const struct {
    std::string name;
    FakeHttpServer::Reply reply;
    std::optional<std::string> error;  // the start of the error text
    std::map<std::string, std::vector<RouteConfig>> routes;
    std::vector<std::string> log;
  } cases[] = {
      {"list", {.body = kList}, std::nullopt, listRoutes, listLog},
      {"error status with a list",
       {.status = 500, .body = kList},
       std::nullopt,
       listRoutes,
       listLog},
      {"null", {.body = "null"}, std::nullopt, none, {}},
      {"empty list", {.body = " [] "}, std::nullopt, none, {}},
      {"object", {.body = R"({"routes":[]})"}, "routes: decode: want array, got object", none, {}},
      {"wrong kind in a later route",
       {.body = R"([{"route_id":"r1","account_id":"a","venue":"sandbox"},{"book_depth":"1"}])"},
       "routes: decode: route 1: book_depth: want integer, got string",
       none,
       {}},
      {"empty body", {.body = ""}, "routes: decode: json: ", none, {}},
      {"HTML", {.status = 502, .body = "<html></html>"}, "routes: decode: json: ", none, {}},
      {"plain text starting with a number",
       {.status = 404, .body = "404 page not found"},
       "routes: decode: want array, got integer",
       none,
       {}},
  };
  for (const auto& c : cases) {
    const FakeHttpServer server({{"/routes", c.reply}});
    boost::asio::io_context io;
    RunContext run(io);
    const Seeded seeded = seed(hubAt(server), run);
    if (c.error) {
      ASSERT_FALSE(seeded.result) << c.name;
      EXPECT_TRUE(seeded.result.error().text.starts_with(*c.error))
          << c.name << ": " << seeded.result.error().text;
    } else {
      EXPECT_TRUE(seeded.result) << c.name << ": " << seeded.result.error().text;
    }
    EXPECT_EQ(seeded.routes, c.routes) << c.name;
    EXPECT_EQ(seeded.log, c.log) << c.name;
  }
}

// Without configured accounts there is one set, under the empty id, and it takes routes of any
// account as long as the venue matches. Four log lines stand for three stored routes because r1 is
// seeded twice.
TEST(SeedRoutesTest, SingleAccountTakesEveryRouteOfTheVenue) {
  const FakeHttpServer server({{"/routes", {.body = kList}}});
  boost::asio::io_context io;
  RunContext run(io);
  const Seeded seeded = seed(hubAt(server, {}), run);
  ASSERT_TRUE(seeded.result) << seeded.result.error().text;
  const std::map<std::string, std::vector<RouteConfig>> want = {
      {"", {makeRoute("r1", "a", 0.2), makeRoute("r2", "b"), makeRoute("r4", "c")}}};
  EXPECT_EQ(seeded.routes, want);
  EXPECT_EQ(seeded.log.size(), 4u);
}

TEST(SeedRoutesTest, GetsRoutesFromTheHTTPBaseWithoutTheAPIKey) {
  const FakeHttpServer server({{"/routes", {.body = "[]"}}});
  Config cfg = hubAt(server);
  cfg.LumoraAPIKey = "secret-key";
  boost::asio::io_context io;
  RunContext run(io);
  ASSERT_TRUE(seed(cfg, run).result);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/routes");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  // Looking through every header also catches the key under a name other than Authorization.
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_EQ(value.find("secret-key"), std::string::npos) << name;
  }
}

// The server holds its reply for 10 s, so the 200 ms deadline passes first.
TEST(SeedRoutesTest, SlowEndpointFailsWithTheDeadline) {
  const FakeHttpServer server({{"/routes", {.body = "[]", .delay = std::chrono::seconds(10)}}});
  boost::asio::io_context io;
  RunContext run(io);
  const Seeded seeded = seed(hubAt(server), run, std::chrono::milliseconds(200));
  ASSERT_FALSE(seeded.result);
  EXPECT_EQ(seeded.result.error().text,
            "Get \"" + server.url() + "/routes\": context deadline exceeded");
  EXPECT_TRUE(seeded.log.empty());
}

TEST(SeedRoutesTest, CancellingTheRunEndsASlowRequest) {
  const FakeHttpServer server({{"/routes", {.body = "[]", .delay = std::chrono::seconds(10)}}});
  boost::asio::io_context io;
  RunContext run(io);
  // The seed's own deadline is far beyond the server's delay, so only the cancellation can end
  // the request with this error.
  std::thread canceller([&] {
    // Cancelling only after the server has seen the request makes the cancellation hit a request
    // in flight, not one yet to start.
    server.waitForRequests(1, std::chrono::seconds(5));
    run.cancel();
  });
  const Seeded seeded = seed(hubAt(server), run, std::chrono::seconds(30));
  // The join comes before the first ASSERT, which returns from the test on failure; destroying a
  // thread that is still joinable would terminate the process.
  canceller.join();
  ASSERT_FALSE(seeded.result);
  EXPECT_EQ(seeded.result.error().text, "Get \"" + server.url() + "/routes\": context canceled");
  EXPECT_EQ(server.requests().size(), 1u);
}

// The port is not a number, so no base address comes out of the URL: the request is left with the
// bare path and an empty scheme, and nothing reaches the server.
TEST(SeedRoutesTest, UnparseableHubURLFailsWithoutARequest) {
  const FakeHttpServer server({{"/routes", {.body = "[]"}}});
  Config cfg = hubAt(server);
  cfg.LumoraWSURL = "ws://127.0.0.1:port/ws";
  boost::asio::io_context io;
  RunContext run(io);
  const Seeded seeded = seed(cfg, run);
  ASSERT_FALSE(seeded.result);
  EXPECT_EQ(seeded.result.error().text, R"(Get "/routes": unsupported protocol scheme "")");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace sandbox
