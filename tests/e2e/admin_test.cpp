/*
 * Runs the service binary as a child process and checks its admin HTTP API from outside, by status
 * codes, exact reply bodies and log lines. The fixture puts a manifest with the port and a config
 * with four accounts into one temporary directory, and its tests call start() and then listing(),
 * which polls until the API is ready. TearDown() interrupts the process and expects exit code 0,
 * so a clean stop is part of those tests. The manifest test stands apart from the fixture, since
 * it needs a service whose API never comes up.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/free_port.h"
#include "support/http_request.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::freePort;
using test::httpRequest;
using test::Process;
using test::TempDir;

constexpr auto kWait = 20s;

// The service with four accounts, no hub, and its admin API on a free port.
class AdminApi : public ::testing::Test {
 protected:
  // The extra text is appended after the accounts list, so it has to be whole top-level YAML
  // lines, such as "ticker_interval_ms: 1\n".
  void start(const std::string& extra = "") {
    port_ = freePort();
    // The manifest has to be in the same directory as the config, because the service looks for it
    // there.
    dir_.write("manifest.json", R"({"admin":{"port":)" + std::to_string(port_) + "}}");
    const std::string config =
        dir_.write("sandbox.yml",
                   "lumora_ws_url: ws://127.0.0.1:1/ws\nvenue: simv\naccounts:\n"
                   "  - account_id: beta\n  - account_id: alpha\n  - account_id: gamma\n"
                   "  - account_id: Zed\n" +
                       extra);
    service_ =
        std::make_unique<Process>(SANDBOX_BINARY, Process::Options{.args = {"-config", config}});
    ASSERT_TRUE(service_->waitForLine("\"Zed\" registered", kWait)) << service_->stderrText();
  }
  void TearDown() override {
    if (!service_) return;
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(kWait), 0) << service_->stderrText();
  }
  // The listing, once the API listens and every publisher has stored its first snapshot.
  std::string listing() {
    // A hundred tries 50 ms apart give about 5 s, plus the time of the requests themselves.
    for (int i = 0; i < 100; ++i) {
      try {
        const auto reply = httpRequest(port_, "GET", "/sandbox/accounts");
        const auto has = [&](const char* id) { return reply.body.find(id) != std::string::npos; };
        // Status 200 alone is not enough: an account can still be absent from an early listing, so
        // each of the four ids has to appear in the body.
        if (reply.status == 200 && has("Zed") && has("alpha") && has("beta") && has("gamma")) {
          return reply.body;
        }
      } catch (const std::runtime_error&) {
        // Not listening yet: the API starts once every account is set up.
      }
      std::this_thread::sleep_for(50ms);
    }
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and the caller gets an empty string.
    ADD_FAILURE() << "no complete listing";
    return {};
  }

  // Declared before service_, so the process handle is destroyed before the directory its files
  // are in.
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Process> service_;
};

TEST_F(AdminApi, ListsAccountsInOrderAndTakesDeposits) {
  start();
  std::string list = listing();
  simdjson::dom::parser parser;
  std::vector<std::string> ids;
  for (const auto view : parser.parse(list).get_array()) {
    ids.emplace_back(std::string_view(view["account_id"]));
  }
  // The order is by byte value, not the config's beta, alpha, gamma, Zed: "Z" (0x5A) sorts before
  // "a" (0x61).
  EXPECT_EQ(ids, (std::vector<std::string>{"Zed", "alpha", "beta", "gamma"}));

  const auto deposited =
      httpRequest(port_, "POST", "/sandbox/accounts/alpha/deposit", R"({"amount":250})");
  ASSERT_EQ(deposited.status, 200) << deposited.body;
  EXPECT_EQ(deposited.headers.at("content-type"), "application/json");
  // With no position the three totals agree: 100000 + 250 = 100250. The text is compared whole, so
  // field order, number format and the final newline count too.
  EXPECT_EQ(deposited.body,
            R"({"account_id":"alpha","venue":"simv","symbol":"BTC-USD","starting_balance":100000,)"
            R"("deposited":250,"realized_pnl":0,"unrealized_pnl":0,"balance":100250,)"
            R"("available_balance":100250,"equity":100250})"
            "\n");
  // Read right after the deposit's reply, without polling: the listing must already show the new
  // balance.
  EXPECT_NE(httpRequest(port_, "GET", "/sandbox/accounts").body.find(R"("balance":100250,)"),
            std::string::npos);

  const struct {
    std::string target;
    std::string body;
    int status;
    // Written as it stands inside the JSON reply, so quotes in the message keep their backslashes.
    // The unknown account is posted with an empty body and still gets 404, not 400.
    std::string error;
  } refused[] = {
      {"/sandbox/accounts/nobody/deposit", "", 404, "unknown account"},
      {"/sandbox/accounts/beta/deposit", R"({"amount":"5"})", 400,
       R"(body must be JSON like {\"amount\": 1000})"},
      {"/sandbox/accounts/beta/deposit", R"({"amount":0})", 400,
       "amount must be greater than 0 and at most 1000000000000"},
      {"/sandbox/accounts/beta/deposit", R"({"amount":1000000000001})", 400,
       "amount must be greater than 0 and at most 1000000000000"},
  };
  for (const auto& r : refused) {
    const auto reply = httpRequest(port_, "POST", r.target, r.body);
    EXPECT_EQ(reply.status, r.status) << r.body;
    EXPECT_EQ(reply.body, R"({"error":")" + r.error + "\"}\n") << r.body;
  }
  // The upper limit is inclusive: 1000000000000 is accepted, one more was refused above.
  EXPECT_EQ(
      httpRequest(port_, "POST", "/sandbox/accounts/beta/deposit", R"({"amount":1000000000000})")
          .status,
      200);
}

TEST_F(AdminApi, DepositsGetBusyWhileTheOutboundQueueIsFull) {
  // No hub: a fast ticker fills the outbound queue at once, and the publishers then wait for
  // room with their account envelopes.
  start("ticker_interval_ms: 1\n");
  listing();
  // Time for up to about 1500 ticker intervals of 1 ms, with no hub to drain the queue.
  std::this_thread::sleep_for(1500ms);
  const auto reply =
      httpRequest(port_, "POST", "/sandbox/accounts/alpha/deposit", R"({"amount":5})");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, R"({"error":"account is busy, try again"})"
                        "\n");
}

TEST(AdminManifest, AManifestThatCannotServeDisablesTheApiOnly) {
  const TempDir dir;
  const std::string config = dir.write("conf/sandbox.yml", "lumora_ws_url: ws://127.0.0.1:1/ws\n");
  const std::string manifest = dir.path() + "/conf/manifest.json";
  const struct {
    // No value means that no manifest file is written for the case.
    std::optional<std::string> content;
    std::string line;
  } cases[] = {
      {std::nullopt, "read " + manifest + ": open " + manifest + ": no such file or directory"},
      {"{not json", "parse " + manifest + ": json: "},
      {R"({"admin":{"port":0}})", manifest + ": admin.port 0 is missing or out of range 1-65535"},
      {R"({"admin":{"port":65536}})",
       manifest + ": admin.port 65536 is missing or out of range 1-65535"},
      {R"({"other":1})", manifest + ": admin.port 0 is missing or out of range 1-65535"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(manifest);
    if (c.content) dir.write("conf/manifest.json", *c.content);
    // An empty LM_VERSION_DIR is not used: the manifest is looked for beside the config.
    Process service(SANDBOX_BINARY, {.args = {"-config", config}, .env = {{"LM_VERSION_DIR", ""}}});
    ASSERT_TRUE(service.waitForLine("sandbox: admin API disabled: ", kWait))
        << service.stderrText();
    // Matched as a prefix of the message, so the "{not json" case leaves the parser's own wording
    // open. A missing port is reported as 0, the same as an explicit 0.
    EXPECT_NE(service.stderrText().find("sandbox: admin API disabled: " + c.line),
              std::string::npos)
        << service.stderrText();
    service.signal(SIGINT);
    // Exit code 0 after the interrupt shows that the service was still running without its API.
    EXPECT_EQ(service.wait(kWait), 0);
  }
}

}  // namespace
}  // namespace sandbox
