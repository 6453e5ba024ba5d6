#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "support/devhub_process.h"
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
  change(R"({"data":{"route_id":"r-x","account_id":"b","venue":"elsewhere"}})");
  change(R"({"deleted":true,"data":{"route_id":"r-a","account_id":"a","venue":"simv"}})");
  platform.subscribe("market.simv.>");
  const auto ticker = platform.nextWhere(
      [](const Envelope& env) { return env.Topic == "market.simv.BTC-USD.ticker"; }, kWait);
  ASSERT_TRUE(ticker.has_value());
  EXPECT_EQ(ticker->Source, "simsvc");
  EXPECT_EQ(ticker->Type, "ticker");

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
  for (int i = 0; i < 400 && attempts() < 4; ++i) std::this_thread::sleep_for(50ms);
  service.signal(SIGINT);
  ASSERT_EQ(service.wait(kWait), 0) << service.stderrText();
  std::vector<int> delays;
  for (const auto& line : service.messages()) {
    if (line.find("reconnecting in") == std::string::npos) continue;
    EXPECT_TRUE(line.starts_with("sandbox: dial: connect 127.0.0.1:1: ")) << line;
    EXPECT_TRUE(line.ends_with("ms")) << line;
    delays.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
  }
  // Each line names the wait that follows: the backoff, jittered by up to 10 % either way.
  ASSERT_GE(delays.size(), 4u);
  const int backoffs[] = {40, 80, 160, 160};
  for (std::size_t i = 0; i < std::size(backoffs); ++i) {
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
  const std::string config =
      dir.write("sandbox.yml", "lumora_ws_url: " + hub.wsUrl() + "\nticker_interval_ms: 100\n");
  Process service(SANDBOX_BINARY, {.args = {"-config", config}});
  ASSERT_TRUE(service.waitForLine("sandbox: connected cid=", kWait)) << service.stderrText();
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_EQ(service.stderrText().find("reconnecting"), std::string::npos) << service.stderrText();
  service.signal(SIGINT);
  ASSERT_EQ(service.wait(kWait), 0) << service.stderrText();
}

}  // namespace
}  // namespace sandbox
