/*
 * Runs the service against a local hub process, or against a port with no hub, and checks how the
 * link starts, recovers, waits and ends. The service's log is the main evidence, while a HubClient
 * plays the platform that publishes orders or route changes and watches the replies. Order matters
 * throughout: subscriptions have to be in force before something is published for them, and the
 * log is compared as a whole after the service has been interrupted and has exited. Each test owns
 * its directory and processes, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "support/devhub_process.h"
#include "support/free_port.h"
#include "support/hub_client.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::DevhubProcess;
using test::HubClient;
using test::Process;
using test::TempDir;

constexpr auto kWait = 20s;

// The two routes to be skipped stand between the two to be seeded, so a service that stopped at
// the first mismatch would miss r-b.
std::string routesJson() {
  return R"([
    {"route_id":"r-a","account_id":"a","symbol":"BTC-USD","venue":"simv","taker_fee_percent":0.05},
    {"route_id":"r-other","account_id":"a","symbol":"BTC-USD","venue":"elsewhere"},
    {"route_id":"r-c","account_id":"c","symbol":"BTC-USD","venue":"simv"},
    {"route_id":"r-b","account_id":"b","symbol":"BTC-USD","venue":"simv"}
  ])";
}

TEST(HubLink, ConnectsToTheLocalHubSeedsAndFollowsRouteChanges) {
  const TempDir dir;
  DevhubProcess hub(DEVHUB_BINARY,
                    {.routesFile = dir.write("routes.json", routesJson()), .verbose = true});
  const std::string config =
      dir.write("sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + hub.wsUrl() +
                                   "\naccounts:\n  - account_id: a\n"
                                   "  - account_id: b\n");
  Process service(SANDBOX_BINARY, {.args = {"-config", config}});
  ASSERT_TRUE(service.waitForLine("sandbox: connected cid=", kWait)) << service.stderrText();
  // The hub reads each connection on its own: wait until it has taken the last subscription.
  ASSERT_TRUE(
      hub.process().waitForLine(R"(in: {"cmd":"sub","topic":"expiry.simv.\u003e"})", kWait));

  HubClient platform(hub.port(), {{"X-Service-Name", "platform"}});
  const auto change = [&](std::string payload) {
    platform.publish(envelope("platform", "changes", "changes.simv.routes", std::move(payload)));
  };
  change(R"({"data":{"route_id":"r-new","account_id":"b","venue":"simv"}})");
  // This change arrives on the topic of venue simv although its payload names another venue, so
  // the service has to look at the payload to ignore it. It must leave no line in the log.
  change(R"({"data":{"route_id":"r-x","account_id":"b","venue":"elsewhere"}})");
  change(R"({"deleted":true,"data":{"route_id":"r-a","account_id":"a","venue":"simv"}})");
  platform.subscribe("market.simv.>");
  const auto ticker = platform.nextWhere(
      [](const Envelope& env) { return env.Topic == "market.simv.BTC-USD.ticker"; }, kWait);
  ASSERT_TRUE(ticker.has_value());
  EXPECT_EQ(ticker->Source, "simsvc");
  EXPECT_EQ(ticker->Type, "ticker");

  // The deletion was published last, so its line is the sign that the two changes before it have
  // been dealt with and the service can be stopped.
  ASSERT_TRUE(service.waitForLine("route r-a removed", kWait))
      << service.stderrText() << hub.process().stderrText();

  service.signal(SIGINT);
  ASSERT_EQ(service.wait(kWait), 0) << service.stderrText();
  std::vector<std::string> lines;
  for (const auto& line : service.messages()) {
    if (line.starts_with("sandbox: position:") || line.starts_with("sandbox: connected") ||
        line == "sandbox: stopped") {
      lines.push_back(line);
    }
  }
  ASSERT_FALSE(lines.empty());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with("sandbox: connected cid=")) << lines[2];
  // The cid is not known in advance, so the line is reduced to a fixed word once its prefix has
  // been checked. The expected list can then pin the whole order: seeds first, then the
  // connection, then the changes.
  lines[2] = "connected";
  const std::vector<std::string> want = {
      "sandbox: position: seeded route r-a (account \"a\")",
      // r-other is another venue's; r-c's account is not here and there is no fallback.
      "sandbox: position: seeded route r-b (account \"b\")",
      "connected",
      "sandbox: position: route r-new added/updated (account \"b\")",
      "sandbox: position: route r-a removed (account \"a\")",
      "sandbox: stopped",
  };
  EXPECT_EQ(lines, want) << service.stderrText();
}

// A market order for account a; the topic of each position envelope that its fill produces,
// gathered until the account's next periodic envelope, which comes after them.
std::vector<std::string> positionsOfAFill(std::uint16_t hubPort, const std::string& id) {
  HubClient platform(hubPort, {{"X-Service-Name", "platform"}});
  platform.subscribe("order.simv.>");
  platform.subscribe("account.simv.>");
  platform.subscribe("position.simv.>");
  // The subscriptions must be in force before the order goes out, or its fill, due 10 to 20 ms
  // later, could be missed.
  platform.sync();
  // The order id takes the last place of the topic, so the fill of o-1 comes on
  // order.simv.a.o-1.filled and cannot be taken for that of another order.
  platform.publish(envelope(
      "platform", "order", "order.simv.a." + id,
      R"({"order_id":")" + id +
          R"(","account_id":"a","symbol":"BTC-USD","side":"buy","qty":0.1,"status":"new"})"));
  const auto filled = platform.nextWhere(
      [&](const Envelope& e) { return e.Topic == "order.simv.a." + id + ".filled"; }, kWait);
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so compiles only in
  // functions that return void.
  EXPECT_TRUE(filled.has_value()) << id;
  std::vector<std::string> topics;
  bool afterFill = false;
  while (
      const auto env = platform.nextWhere(
          [](const Envelope& e) { return e.Type == "position" || e.Type == "account"; }, kWait)) {
    // For the sequence account, position, account, the first envelope sets the flag, the second
    // adds its topic and the third ends the loop. If nothing more comes within kWait, the loop
    // ends as well and the caller gets the topics gathered so far.
    if (env->Type == "position") {
      topics.push_back(env->Topic.str());
    } else if (afterFill) {
      break;
    }
    afterFill = true;  // the fill's own account envelope comes first
  }
  return topics;
}

TEST(HubLink, FetchesTheRoutesOnceTheHubIsUpAndAgainAfterEachReconnection) {
  const TempDir dir;
  // The port is picked before a hub exists because the service's configuration must name it; both
  // hubs started later use the same one.
  const std::uint16_t port = test::freePort();
  const std::string config =
      dir.write("sandbox.yml",
                "name: simsvc\nvenue: simv\nlumora_ws_url: ws://127.0.0.1:" + std::to_string(port) +
                    "/ws\nreconnect_base_ms: 50\nreconnect_max_ms: 200\n"
                    "fill_delay_min_ms: 10\nfill_delay_max_ms: 20\npartial_fill_prob: 0\n"
                    "accounts:\n  - account_id: a\n");
  Process service(SANDBOX_BINARY, {.args = {"-config", config}});
  // The hub is not up yet: the start-up seed fails.
  ASSERT_TRUE(service.waitForLine("sandbox: position: initial seed: ", kWait))
      << service.stderrText();

  const auto startHub = [&](const std::string& routes) {
    return std::make_unique<DevhubProcess>(
        DEVHUB_BINARY,
        DevhubProcess::Options{.routesFile = dir.write("routes.json", routes), .port = port});
  };
  auto hub = startHub(R"([{"route_id":"r-a","account_id":"a","symbol":"BTC-USD","venue":"simv"}])");
  // The failed seed left no routes, so r-a counts as one change. After the restart the count is
  // two: r-b is new and r-a is gone.
  ASSERT_TRUE(service.waitForLine("routes fetched again: 1 of this venue, 1 changed", kWait))
      << service.stderrText();
  EXPECT_EQ(positionsOfAFill(hub->port(), "o-1"),
            std::vector<std::string>{"position.simv.r-a.BTC-USD"});

  // While the service is away, r-a is deleted and r-b added: the next connection learns it.
  hub.reset();
  // The old hub is released before this line on purpose. Assigning directly would run startHub
  // first, while the old process still held the port.
  hub = startHub(R"([{"route_id":"r-b","account_id":"a","symbol":"BTC-USD","venue":"simv"}])");
  ASSERT_TRUE(service.waitForLine("routes fetched again: 1 of this venue, 2 changed", kWait))
      << service.stderrText();
  // The fill must now be reported for r-b alone, which shows that the removed route is out of use
  // and not merely logged as removed.
  EXPECT_EQ(positionsOfAFill(hub->port(), "o-2"),
            std::vector<std::string>{"position.simv.r-b.BTC-USD"});

  service.signal(SIGINT);
  ASSERT_EQ(service.wait(kWait), 0) << service.stderrText();
  std::vector<std::string> lines;
  for (const auto& line : service.messages()) {
    // The blank at the end of the prefix keeps out the lines about `routes`, which sum up a fetch.
    if (line.starts_with("sandbox: position: route ")) lines.push_back(line);
  }
  const std::vector<std::string> want = {
      R"(sandbox: position: route r-a added/updated (account "a"))",
      R"(sandbox: position: route r-b added/updated (account "a"))",
      R"(sandbox: position: route r-a removed (account "a"))",
  };
  EXPECT_EQ(lines, want) << service.stderrText();
}

TEST(HubLink, TwoServicesOnOneVenueEachWarnOfTheOther) {
  const TempDir dir;
  DevhubProcess hub(DEVHUB_BINARY);
  // Both configurations go into one directory, so the file is named after the service to keep the
  // second from overwriting the first.
  const auto start = [&](const std::string& name) {
    const std::string config =
        dir.write(name + ".yml", "name: " + name + "\nvenue: simv\nlumora_ws_url: " + hub.wsUrl() +
                                     "\nfill_delay_min_ms: 10\nfill_delay_max_ms: 20\n");
    auto service =
        std::make_unique<Process>(SANDBOX_BINARY, Process::Options{.args = {"-config", config}});
    EXPECT_TRUE(service->waitForLine("sandbox: connected cid=", kWait)) << service->stderrText();
    return service;
  };
  const auto first = start("simsvc");
  const auto twin = start("twin");
  HubClient platform(hub.port(), {{"X-Service-Name", "platform"}});
  platform.subscribe("order.simv.>");
  platform.sync();
  // Two orders give each service two occasions to notice the other, yet the count below expects
  // one warning from each: it must not be repeated for each order.
  for (const std::string id : {"dup-1", "dup-2"}) {
    platform.publish(
        envelope("platform", "order", "order.simv.account-1." + id,
                 R"({"order_id":")" + id +
                     R"(","symbol":"BTC-USD","side":"buy","qty":0.1,"status":"new"})"));
  }
  ASSERT_TRUE(
      first->waitForLine(R"(sandbox: WARNING: "twin" also answers this venue's orders)", kWait))
      << first->stderrText();
  ASSERT_TRUE(
      twin->waitForLine(R"(sandbox: WARNING: "simsvc" also answers this venue's orders)", kWait))
      << twin->stderrText();
  for (Process* service : {first.get(), twin.get()}) {
    service->signal(SIGINT);
    ASSERT_EQ(service->wait(kWait), 0) << service->stderrText();
    std::size_t warnings = 0;
    for (const auto& line : service->messages()) warnings += line.starts_with("sandbox: WARNING");
    EXPECT_EQ(warnings, 1u) << service->stderrText();
  }
}

TEST(HubLink, BacksOffWhileTheHubIsAwayAndStopsDuringTheWait) {
  const TempDir dir;
  const std::string config = dir.write(
      "sandbox.yml",
      "lumora_ws_url: ws://127.0.0.1:1/ws\nreconnect_base_ms: 40\nreconnect_max_ms: 160\n");
  Process service(SANDBOX_BINARY, {.args = {"-config", config}});
  const auto attempts = [&] {
    std::size_t n = 0;
    for (const auto& line : service.messages())
      n += line.find("reconnecting in") != std::string::npos;
    return n;
  };
  // Polls for at most 400 x 50 ms = 20 s. Running out of time is not reported here but by the
  // check on the number of delays further down.
  for (int i = 0; i < 400 && attempts() < 4; ++i) std::this_thread::sleep_for(50ms);
  service.signal(SIGINT);
  ASSERT_EQ(service.wait(kWait), 0) << service.stderrText();
  std::vector<int> delays;
  for (const auto& line : service.messages()) {
    if (line.find("reconnecting in") == std::string::npos) continue;
    EXPECT_TRUE(line.starts_with("sandbox: dial: connect 127.0.0.1:1: ")) << line;
    EXPECT_TRUE(line.ends_with("ms")) << line;
    // From a line ending in `in 40ms`, the text after the last blank is `40ms`, and stoi stops at
    // the first letter and returns 40. This relies on whole milliseconds, which the check of the
    // ending supports.
    delays.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
  }
  // Each line names the wait that follows: the backoff, jittered by up to 10 % either way.
  ASSERT_GE(delays.size(), 4u);
  // The wait doubles from the base of 40 ms until it reaches the maximum of 160 ms and then stays
  // there, so the fourth value repeats the third.
  const int backoffs[] = {40, 80, 160, 160};
  for (std::size_t i = 0; i < std::size(backoffs); ++i) {
    // For 40 the accepted range is 36 to 44, for 160 it is 144 to 176. A wait may therefore exceed
    // the configured maximum, since the limit applies before the jitter.
    EXPECT_GE(delays[i], backoffs[i] * 9 / 10) << i;
    EXPECT_LE(delays[i], backoffs[i] * 11 / 10) << i;
  }
  EXPECT_EQ(service.messages().back(), "sandbox: stopped");
}

}  // namespace
}  // namespace sandbox

namespace sandbox {
namespace {

TEST(HubLink, StaysConnectedWhileOnlyTheServiceTalks) {
  // The hub sends nothing after the subscriptions; the service publishes its market. A write's
  // time limit must not end the quiet reads.
  const TempDir dir;
  DevhubProcess hub(DEVHUB_BINARY);
  // A ticker every 100 ms keeps the service writing, about seventy times during the pause below,
  // while nothing comes back for it to read.
  const std::string config =
      dir.write("sandbox.yml", "lumora_ws_url: " + hub.wsUrl() + "\nticker_interval_ms: 100\n");
  Process service(SANDBOX_BINARY, {.args = {"-config", config}});
  ASSERT_TRUE(service.waitForLine("sandbox: connected cid=", kWait)) << service.stderrText();
  // The proof is an absence, so there is no line to wait for: the test has to let the full time
  // pass and then find no reconnection in the log.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_EQ(service.stderrText().find("reconnecting"), std::string::npos) << service.stderrText();
  service.signal(SIGINT);
  ASSERT_EQ(service.wait(kWait), 0) << service.stderrText();
}

}  // namespace
}  // namespace sandbox
