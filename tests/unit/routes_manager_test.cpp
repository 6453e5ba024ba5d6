/*
 * Feeds scripted route changes to the routes manager coroutine and checks the route sets and log
 * lines it leaves behind. sync builds one set per account, then runs the manager and the feeder as
 * two coroutines on one io_context in the calling thread. They meet at an unbuffered queue, and
 * the feeder's cancel after the last change is what lets the manager return. Only then are the
 * sets and the captured stderr read, so the checks never race with the manager.
 */
#include "accounts/routes_manager.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/route_maker.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

using test::makeRoute;

namespace asio = boost::asio;

// Hands the changes over one by one and cancels the run once the last one has been taken.
// The queue has no buffer, so every change is in the manager's hands when its send completes.
asio::awaitable<void> feed(RunContext& run, EnvelopeQueue& queue, std::vector<Envelope> changes) {
  for (Envelope& change : changes) {
    co_await queue.push(run, std::move(change));
  }
  // With an empty list the loop is skipped and the run is cancelled at once, which is how the last
  // test ends a manager that never saw a change.
  run.cancel();
}

// The payload goes in untouched, so a case can also send text that is not an object or does not
// decode.
Envelope change(std::string payload) {
  return envelope("hub", "changes", "changes.sandbox.r", std::move(payload));
}

// What one run leaves behind, copied out so that it outlives the io_context and the sets.
struct Outcome {
  std::map<std::string, std::vector<RouteConfig>> routes;  // by account, sorted by route id
  std::vector<std::string> log;
  // Stays false when the manager throws, and also when it has not returned by the time the
  // io_context stops running.
  bool ended = false;
};

// Runs the routes manager over the changes with one set per account and the venue "sandbox".
Outcome sync(const std::vector<std::string>& accounts, const std::vector<std::string>& payloads) {
  Config cfg;
  cfg.Venue = "sandbox";
  RouteSets sets;
  // The key is the account name; a lone empty name is how the single-account case is set up.
  for (const std::string& account : accounts) sets[account] = newRouteSet();
  std::vector<Envelope> changes;
  for (const std::string& payload : payloads) changes.push_back(change(payload));

  Outcome outcome;
  {
    // Opened before the coroutines start and read before this block closes, so the log holds what
    // was written during this run alone.
    const test::StderrCapture capture;
    asio::io_context io;
    RunContext run(io);
    EnvelopeQueue queue(io.get_executor(), 0);
    // The completion handler gets a null exception_ptr on a normal return, so ended becomes true
    // only then.
    asio::co_spawn(io, runRoutesManager(run, cfg, sets, queue),
                   [&outcome](const std::exception_ptr& error) { outcome.ended = !error; });
    // The list is moved into feed's by-value parameter and so lives in the coroutine frame for as
    // long as the feeder is suspended.
    asio::co_spawn(io, feed(run, queue, std::move(changes)), asio::detached);
    // Returns early once both coroutines are done; the ten seconds only bound a manager that fails
    // to stop, which then shows up as ended being false.
    io.run_for(std::chrono::seconds(10));
    outcome.log = capture.messages();
  }
  for (const auto& [account, set] : sets) {
    // Copies the snapshot in order to sort it: the cases compare whole vectors, so the order
    // within a set must not decide the result.
    std::vector<RouteConfig> routes = *set->snapshot();
    std::ranges::sort(routes, {}, &RouteConfig::RouteID);
    outcome.routes[account] = std::move(routes);
  }
  return outcome;
}

// data is pasted in as raw JSON, so passing null yields {"deleted":false,"data":null} and a case
// can nest any value it likes.
std::string payload(bool deleted, const std::string& data) {
  return std::string(R"({"deleted":)") + (deleted ? "true" : "false") + R"(,"data":)" + data + "}";
}

// id and account are not escaped here; a caller that wants a quote passes x\"y with its backslash,
// which decodes to x"y. The fee is printed with six decimals, so 0.1 travels as 0.100000 and reads
// back as the same number.
std::string routeJSON(const std::string& id, const std::string& account, double fee = 0,
                      const std::string& venue = "sandbox") {
  return R"({"route_id":")" + id + R"(","account_id":")" + account + R"(","venue":")" + venue +
         R"(","taker_fee_percent":)" + std::to_string(fee) + "}";
}

TEST(RouteSyncTest, AppliesChangesToTheAccountSets) {
  // The log is compared in full, so a skipped change must leave no line. In the case of skipped
  // changes nine payloads go in and only the last, r5, is logged, which also shows that a bad
  // change does not stop the manager.
  const struct {
    std::string name;
    std::vector<std::string> accounts;
    std::vector<std::string> payloads;
    std::map<std::string, std::vector<RouteConfig>> routes;
    std::vector<std::string> log;
  } cases[] = {
      {"add then update",
       {"a"},
       {payload(false, routeJSON("r1", "a", 0.1)), payload(false, routeJSON("r1", "a", 0.2))},
       {{"a", {makeRoute("r1", "a", 0.2)}}},
       {R"(sandbox: position: route r1 added/updated (account "a"))",
        R"(sandbox: position: route r1 added/updated (account "a"))"}},
      {"add then delete, deleted absent means false",
       {"a"},
       {R"({"data":)" + routeJSON("r1", "a") + "}", R"({"data":)" + routeJSON("r2", "a") + "}",
        payload(true, routeJSON("r1", "a"))},
       {{"a", {makeRoute("r2", "a")}}},
       {R"(sandbox: position: route r1 added/updated (account "a"))",
        R"(sandbox: position: route r2 added/updated (account "a"))",
        R"(sandbox: position: route r1 removed (account "a"))"}},
      {"delete of an unknown id still logs",
       {"a"},
       {payload(true, routeJSON("ghost", "a"))},
       {{"a", {}}},
       {R"(sandbox: position: route ghost removed (account "a"))"}},
      {"other venue, missing data, no venue and undecodable changes are skipped",
       {"a"},
       {payload(false, routeJSON("r1", "a", 0, "elsewhere")), R"({"deleted":false})",
        payload(false, R"({"route_id":"r2","account_id":"a"})"), payload(false, "null"),
        payload(false, R"({"route_id":"r3","account_id":"a","venue":"sandbox","book_depth":1.5})"),
        R"({"deleted":"yes","data":)" + routeJSON("r4", "a") + "}", R"("text")", "null",
        payload(false, routeJSON("r5", "a"))},
       {{"a", {makeRoute("r5", "a")}}},
       {R"(sandbox: position: route r5 added/updated (account "a"))"}},
      {"multi-account: unknown and empty accounts are ignored",
       {"a", "b"},
       {payload(false, routeJSON("r1", "c")), payload(false, routeJSON("r2", "")),
        payload(false, routeJSON("r3", "b"))},
       {{"a", {}}, {"b", {makeRoute("r3", "b")}}},
       {R"(sandbox: position: route r3 added/updated (account "b"))"}},
      {"single-account: every route of the venue goes to the one set",
       {""},
       {payload(false, routeJSON("r1", R"(x\"y)")), payload(false, routeJSON("r2", ""))},
       {{"", {makeRoute("r1", "x\"y"), makeRoute("r2", "")}}},
       {R"(sandbox: position: route r1 added/updated (account "x\"y"))",
        R"(sandbox: position: route r2 added/updated (account ""))"}},
      {"a route moved to another account leaves the old copy",
       {"a", "b"},
       {payload(false, routeJSON("r1", "a", 0.1)), payload(false, routeJSON("r1", "b", 0.2))},
       {{"a", {makeRoute("r1", "a", 0.1)}}, {"b", {makeRoute("r1", "b", 0.2)}}},
       {R"(sandbox: position: route r1 added/updated (account "a"))",
        R"(sandbox: position: route r1 added/updated (account "b"))"}},
  };
  for (const auto& c : cases) {
    // Every case gets its own sets and queue, so ids such as r1 can be reused between cases.
    const Outcome outcome = sync(c.accounts, c.payloads);
    EXPECT_TRUE(outcome.ended) << c.name;
    EXPECT_EQ(outcome.routes, c.routes) << c.name;
    EXPECT_EQ(outcome.log, c.log) << c.name;
  }
}

// Cancelling must count as a normal end, not as an error, even while the manager has had nothing
// to do.
TEST(RouteSyncTest, EndsWhenTheRunIsCancelledBeforeAnyChange) {
  const Outcome outcome = sync({"a"}, {});
  EXPECT_TRUE(outcome.ended);
  EXPECT_TRUE(outcome.log.empty());
  EXPECT_TRUE(outcome.routes.at("a").empty());
}

}  // namespace
}  // namespace sandbox
