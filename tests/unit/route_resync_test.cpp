/*
 * Checks how a fetched route list is merged into a live route set, then when the background
 * fetching asks for that list. The first test calls the set directly, with beginReseed, some
 * changes and finishReseed in that order. The others give a RouteResync a Bench, signal it with
 * afterConnection or afterDroppedChange, and learn what it did from the captured log and the
 * server's request count. That work goes on while the test thread sleeps, so they wait for a log
 * line before they check counts or contents.
 */
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/route_resync.h"
#include "support/fake_http_server.h"
#include "support/route_maker.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

using test::makeRoute;

using namespace std::chrono_literals;
using test::FakeHttpServer;

std::vector<std::pair<std::string, double>> contents(const routeSet& set) {
  std::vector<std::pair<std::string, double>> out;
  for (const RouteConfig& r : *set.snapshot()) out.emplace_back(r.RouteID, r.TakerFeePercent);
  std::ranges::sort(out);
  return out;
}

// Unlike contents(), keeps the order given, so the cases also fix the order of the report: r2 is
// stored before r0, yet r0 is expected first.
std::vector<std::string> ids(const std::vector<routeSet::RouteName>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) out.push_back(name.routeID);
  return out;
}

TEST(RouteReseedTest, AFetchedListReplacesTheSetExceptWhatChangedMeanwhile) {
  const struct {
    std::string name;
    std::vector<RouteConfig> stored;
    std::function<void(routeSet&)> meanwhile;  // changes while the fetch is on its way
    std::vector<RouteConfig> fetched;
    std::vector<std::pair<std::string, double>> want;
    std::vector<std::string> updated, removed;
  } cases[] = {
      {"the list replaces the set",
       {makeRoute("r1", "a", 0.1), makeRoute("r2"), makeRoute("r0")},
       [](routeSet&) {},
       {makeRoute("r1", "a", 0.2), makeRoute("r3")},
       {{"r1", 0.2}, {"r3", 0}},
       {"r1", "r3"},
       {"r0", "r2"}},
      {"an unchanged route is not reported",
       {makeRoute("r1", "a", 0.1)},
       [](routeSet&) {},
       {makeRoute("r1", "a", 0.1)},
       {{"r1", 0.1}},
       {},
       {}},
      {"the later of one id wins",
       {},
       [](routeSet&) {},
       {makeRoute("r1", "a", 0.1), makeRoute("r1", "a", 0.3)},
       {{"r1", 0.3}},
       {"r1"},
       {}},
      {"a change made meanwhile is newer than the list",
       {makeRoute("r1", "a", 0.1)},
       [](routeSet& s) { s.set(makeRoute("r1", "a", 0.5)); },
       {makeRoute("r1", "a", 0.2)},
       {{"r1", 0.5}},
       {},
       {}},
      {"a removal made meanwhile stands",
       {makeRoute("r1", "a", 0.1), makeRoute("r2")},
       [](routeSet& s) { s.remove("r1"); },
       {makeRoute("r1", "a", 0.1), makeRoute("r2")},
       {{"r2", 0}},
       {},
       {}},
      {"a route added meanwhile stays though the list lacks it",
       {},
       [](routeSet& s) { s.set(makeRoute("r9")); },
       {},
       {{"r9", 0}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    routeSet set;
    for (const RouteConfig& r : c.stored) set.set(r);
    // Marks the start of the fetch: what was stored before it gives way to the list, what changes
    // after it does not.
    set.beginReseed();
    c.meanwhile(set);
    // The report covers what the list itself changed. With r1 set to 0.5 meanwhile and 0.2 in the
    // list, 0.5 stays and updated is empty.
    const routeSet::Reseeded result = set.finishReseed(c.fetched);
    EXPECT_EQ(contents(set), c.want) << c.name;
    EXPECT_EQ(ids(result.updated), c.updated) << c.name;
    EXPECT_EQ(ids(result.removed), c.removed) << c.name;
  }

  // Once a fetch is over, or abandoned, changes are no longer set apart from the next list.
  routeSet set;
  set.beginReseed();
  set.abandonReseed();
  set.set(makeRoute("r1", "a", 0.5));
  // The 0.5 was stored before this call, so it counts as older than the coming list and 0.2
  // replaces it.
  set.beginReseed();
  set.finishReseed({makeRoute("r1", "a", 0.2)});
  EXPECT_EQ(contents(set), (std::vector<std::pair<std::string, double>>{{"r1", 0.2}}));
}

// What a route fetcher runs against: a routes endpoint that answers each request with the next
// reply of its list, then with the last; the configuration that points at it; the route set of
// account "a"; the run; and the log.
class Bench {
 public:
  explicit Bench(std::vector<FakeHttpServer::Reply> replies)
      : replies_(std::move(replies)), server_([this](const FakeHttpServer::Request&) {
          const std::size_t n = served_++;
          // replies_ must not be empty, or size() - 1 wraps round and the index runs past the end.
          // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1.
          return replies_[std::min(n, replies_.size() - 1)];
        }) {
    cfg.Venue = "v";
    cfg.LumoraWSURL = "ws://127.0.0.1:" + std::to_string(server_.port()) + "/ws";
    cfg.Accounts = {{"a"}};
  }

  std::size_t requests() const { return server_.requests().size(); }

 private:
  // Declared before server_, whose handler reads replies_ and served_: both exist before the first
  // request and outlive the server.
  std::vector<FakeHttpServer::Reply> replies_;
  std::atomic<std::size_t> served_{0};
  FakeHttpServer server_;

 public:
  Config cfg;
  boost::asio::io_context io;
  RunContext run{io};
  const RouteSets sets{{"a", newRouteSet()}};
  const test::StderrCapture log;
};

constexpr const char* kOneRoute = R"([{"route_id":"r1","account_id":"a","venue":"v"}])";

// Waits about five seconds, 500 steps of 10ms, which leaves room for a one-second retry pause. The
// last call catches a change made during the final sleep.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

bool logged(const test::StderrCapture& log, const std::string& line) {
  return eventually([&] { return std::ranges::count(log.messages(), line) > 0; });
}

TEST(RouteResyncTest, ASeededStartSkipsTheFirstConnectionAndFetchesOnTheNext) {
  Bench bench({{.body = kOneRoute}});
  RouteResync resync(bench.run, bench.cfg, bench.sets, true);
  resync.afterConnection();
  resync.afterConnection();
  ASSERT_TRUE(
      logged(bench.log, "sandbox: position: routes fetched again: 1 of this venue, 1 changed"))
      << bench.log.text();
  // Gives an unwanted further request time to show up; without the wait the count could be read
  // too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(bench.requests(), 1u);
  EXPECT_EQ(bench.sets.at("a")->snapshot()->size(), 1u);
}

TEST(RouteResyncTest, AFailedFetchIsTriedAgainUntilOneSucceeds) {
  // Without a start-up seed, the first connection fetches; the endpoint fails once.
  Bench bench({{.status = 502, .body = "<html>"}, {.body = kOneRoute}});
  {
    RouteResync resync(bench.run, bench.cfg, bench.sets, false);
    resync.afterConnection();
    ASSERT_TRUE(logged(bench.log, R"(sandbox: position: route r1 added/updated (account "a"))"))
        << bench.log.text();
  }
  const auto lines = bench.log.messages();
  ASSERT_GE(lines.size(), 3u) << bench.log.text();
  // The 502 reply is reported through its body, which is not JSON. The rest of the line is the
  // parser's detail, so just the start is compared.
  EXPECT_TRUE(lines[0].starts_with("sandbox: position: routes: routes: decode: json: "))
      << lines[0];
  EXPECT_EQ(lines[1], "sandbox: position: fetching the routes again in 1s");
  EXPECT_EQ(bench.requests(), 2u);
}

TEST(RouteResyncTest, ADroppedChangeFetchesAgainAndTheRunEndsAPause) {
  Bench bench({{.status = 404, .body = "no"}});
  std::optional<RouteResync> resync;
  resync.emplace(bench.run, bench.cfg, bench.sets, true);
  resync->afterDroppedChange();
  // The first failure pauses for 1s and the second for 2s, so this line means that two requests
  // have been made.
  ASSERT_TRUE(logged(bench.log, "sandbox: position: fetching the routes again in 2s"))
      << bench.log.text();
  EXPECT_EQ(bench.log.messages().front(),
            "sandbox: position: 1 route change(s) found their queue full; fetching the routes "
            "again");
  // The two-second pause ends with the run, not with its length.
  const auto cancelled = std::chrono::steady_clock::now();
  bench.run.cancel();
  // Destroyed inside the timed span, so a resync that sat out its pause would take about 2s and
  // miss the limit.
  resync.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
  EXPECT_EQ(bench.requests(), 2u);
}

}  // namespace
}  // namespace sandbox
