/*
 * Runs the real service against a real hub and checks that the metrics page agrees with a known
 * run of orders and one deposit. The fixture starts the hub, connects a platform client, then
 * starts the service and waits until it has connected. The test publishes orders through the
 * client and waits for the answer to each before sending the next, so that the counts are exact.
 * It then polls the page over the admin port until the expected lines show, and has promtool check
 * the same text.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/devhub_process.h"
#include "support/free_port.h"
#include "support/http_request.h"
#include "support/hub_client.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::httpRequest;
using test::Process;
using test::TempDir;

constexpr auto kWait = 20s;
constexpr const char* kTopic = "order.simv.a.BTC-USD";

// The exit status of `promtool check metrics` fed the text on its standard input; 127 when
// promtool is not installed.
int promtoolCheck(const std::string& text) {
  FILE* promtool = popen("promtool check metrics", "w");
  if (promtool == nullptr) return -1;
  std::fwrite(text.data(), 1, text.size(), promtool);
  const int status = pclose(promtool);
  // pclose gives a wait status, not an exit code: an exit with 1 arrives as 256 on Linux and is
  // decoded here. A child ended by a signal gives -1, as does a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The added newline ties the match to the end of the value: "sandbox_fills_total 1" is not found
// in "sandbox_fills_total 10". The start of the line is not tied.
bool has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

// The real hub, the service with one account and its admin API, and the platform's side of the
// order flow.
class MetricsScrape : public ::testing::Test {
 protected:
  void SetUp() override {
    adminPort_ = test::freePort();
    dir_.write("manifest.json", R"({"admin":{"port":)" + std::to_string(adminPort_) + "}}");
    const std::string config =
        dir_.write("sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + hub_.wsUrl() +
                                      "\nfill_delay_min_ms: 50\nfill_delay_max_ms: 60\n"
                                      "partial_fill_prob: 0\naccounts:\n  - account_id: a\n");
    service_ = std::make_unique<Process>(
        SANDBOX_BINARY,
        Process::Options{.args = {"-config", config}, .env = {{"LM_VERSION_DIR", std::nullopt}}});
    // A failure here skips the test body, but TearDown still runs, so service_ has to be set
    // before this check.
    ASSERT_TRUE(service_->waitForLine("sandbox: connected cid=", kWait)) << service_->stderrText();
    platform_.subscribe("order.simv.>");
  }

  void TearDown() override {
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(kWait), 0) << service_->stderrText();
  }

  void publish(const std::string& topic, const std::string& payload) {
    platform_.publish(envelope("platform", "order", topic, payload));
  }
  // The subscription also covers the topics the platform publishes on, so the source is compared
  // too. The assertion leaves only this helper; the test itself goes on after a timeout.
  void awaitAnswer(const std::string& topic) {
    const auto env = platform_.nextWhere(
        [&](const Envelope& e) { return e.Source == "simsvc" && e.Topic == topic; }, kWait);
    ASSERT_TRUE(env) << "no answer on " << topic << "\n" << service_->stderrText();
  }

  // The page once it shows every line asked for, or the last one scraped after the wait:
  // the counts of the writer and the publisher may come a moment after the answers arrived.
  std::string scrapeShowing(const std::vector<std::string>& lines) {
    std::string page;
    // At most 100 pauses of 50 ms, so about 5 s plus the requests. On a timeout the last page is
    // returned, and the caller reports which lines are missing.
    for (int i = 0; i < 100; ++i) {
      page = httpRequest(adminPort_, "GET", "/metrics").body;
      if (std::ranges::all_of(lines, [&](const std::string& line) { return has(page, line); })) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return page;
  }

  // Declaration order matters: platform_ takes its port from hub_, and destruction runs in
  // reverse, so the service goes before the client, the hub and the directory.
  TempDir dir_;
  test::DevhubProcess hub_{DEVHUB_BINARY};
  test::HubClient platform_{hub_.port(), {{"X-Service-Name", "platform"}}};
  std::uint16_t adminPort_ = 0;
  std::unique_ptr<Process> service_;
};

// The extra text goes in ahead of the closing brace, so it must bring its own leading comma, as in
// ,"price":1. Without a price it is a market order.
std::string order(const std::string& id, const std::string& extra = "") {
  return R"({"order_id":")" + id +
         R"(","account_id":"a","symbol":"BTC-USD","side":"buy","qty":0.5,"status":"new")" + extra +
         "}";
}

TEST_F(MetricsScrape, CountsOrdersDepositsAndEnvelopesInAFormatPromtoolAccepts) {
  const std::string base = kTopic;
  publish(base, order("m1"));
  awaitAnswer(base + ".filled");
  // A buy limited to 1 is far below the market, so it rests and is there to be cancelled.
  publish(base, order("r1", R"(,"price":1)"));
  awaitAnswer(base + ".open");
  publish(base + ".cancel", R"({"order_id":"r1","account_id":"a"})");
  awaitAnswer(base + ".cancelled");
  publish(base + ".cancel", R"({"order_id":"gone","account_id":"a"})");
  awaitAnswer(base + ".exception");
  // This carries no new price, so it counts as invalid and not as not_tracked, although r1 is
  // already cancelled.
  publish(base + ".reprice", R"({"order_id":"r1","account_id":"a","qty":0.5})");
  awaitAnswer(base + ".exception");
  const auto deposited =
      httpRequest(adminPort_, "POST", "/sandbox/accounts/a/deposit", R"({"amount":250.5})");
  ASSERT_EQ(deposited.status, 200) << deposited.body;

  // Kinds and reasons that never occurred must still be on the page, with a value of 0.
  const std::vector<std::string> expected = {
      R"(sandbox_orders_received_total{kind="new"} 2)",
      R"(sandbox_orders_received_total{kind="cancel"} 2)",
      R"(sandbox_orders_received_total{kind="reprice"} 1)",
      R"(sandbox_orders_received_total{kind="resize"} 0)",
      R"(sandbox_order_final_updates_total{status="filled"} 1)",
      R"(sandbox_order_final_updates_total{status="cancelled"} 1)",
      R"(sandbox_order_exceptions_total{reason="not_tracked"} 1)",
      R"(sandbox_order_exceptions_total{reason="invalid"} 1)",
      R"(sandbox_order_exceptions_total{reason="account_busy"} 0)",
      "sandbox_fills_total 1",
      "sandbox_deposits_total 1",
      "sandbox_deposited_amount_total 250.5",
      // open, filled, cancelled and the two exceptions
      R"(sandbox_envelopes_published_total{family="order"} 5)",
      R"(sandbox_envelopes_dropped_total{family="order"} 0)",
      "sandbox_hub_link_up 1",
      "sandbox_hub_connects_total 1",
      "sandbox_hub_reconnects_total 0",
      "sandbox_hub_reconnect_backoff_seconds 0",
      R"(sandbox_account_queue_depth{queue="fills"} 0)",
      "sandbox_order_latency_seconds_count 2",
  };
  // Only the status and headers are taken from this reply, as its counts may still lag.
  const auto reply = httpRequest(adminPort_, "GET", "/metrics");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string page = scrapeShowing(expected);
  for (const std::string& line : expected) EXPECT_TRUE(has(page, line)) << line << "\n" << page;
  // The account publishes at start and after the fill and the deposit, and every second.
  EXPECT_FALSE(has(page, R"(sandbox_envelopes_published_total{family="account"} 0)")) << page;
  EXPECT_FALSE(has(page, "sandbox_market_price 0")) << page;
  // The deposit and the scrapes before this one.
  EXPECT_FALSE(has(page, "sandbox_admin_request_duration_seconds_count 0")) << page;

  EXPECT_EQ(promtoolCheck(page), 0) << "promtool check metrics refused (127: not installed)\n"
                                    << page;

  for (const char* method : {"POST", "PUT", "DELETE"}) {
    const auto refused = httpRequest(adminPort_, method, "/metrics");
    EXPECT_EQ(refused.status, 405) << method;
    EXPECT_EQ(refused.headers.at("allow"), "GET") << method;
  }
}

}  // namespace
}  // namespace sandbox
