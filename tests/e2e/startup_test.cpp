/*
 * Runs the service binary as a child process and checks the lines it logs and the status it exits
 * with. The cases that reach a running service wait for a log line proving start-up got far
 * enough, send SIGINT or SIGTERM, and wait for the exit. Where messages are compared, they are
 * read after that exit, filtered by messagesOf, and matched against exact text. Status 0 stands
 * for a signalled stop or a help request, 1 for a configuration error and 2 for an unknown flag.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/command_line.h"
#include "support/free_port.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::TempDir;

// Bounds each wait separately, so a test with several waits may take a multiple of this before it
// fails.
constexpr auto kWait = 20s;

// The service's lines about start-up and shutdown, without those of the hub link.
std::vector<std::string> messagesOf(Process& p) {
  std::vector<std::string> lines;
  for (auto& line : p.messages()) {
    // How many reconnect lines appear depends on how long the process ran, so keeping them would
    // make the exact list comparisons vary from run to run.
    if (line.find("reconnecting in") == std::string::npos &&
        !line.starts_with("sandbox: position: initial seed: ")) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The signals the process's main thread blocks, as /proc shows them.
std::uint64_t mainThreadBlockedSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The mask is hexadecimal without a 0x prefix, hence base 16. substr(7) drops "SigBlk:", and
    // stoull skips the whitespace that follows.
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  // An unreadable status file also ends here. Zero means no signal is blocked, so the caller's
  // checks fail instead of passing by accident.
  return 0;
}

// Nothing listens there.
constexpr const char* kNoHub = "ws://127.0.0.1:1/ws";

// The working directory is an empty temporary one, so neither the default config path nor the
// manifest beside it exists, and both absences show up in the expected messages.
TEST(Startup, DefaultsWithoutConfigFileThenStopsOnSigint) {
  const TempDir dir;
  Process p(SANDBOX_BINARY,
            {.args = {}, .env = {{"LUMORA_API_KEY", std::nullopt}}, .workingDir = dir.path()});
  ASSERT_TRUE(p.waitForLine("sandbox: single-account mode", kWait)) << p.stderrText();
  // The main thread waits on futures; the signals are left to the io thread, which acts on them.
  const std::uint64_t blocked = mainThreadBlockedSignals(p.pid());
  // Signal n is bit n - 1 of the mask: SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000.
  EXPECT_NE(blocked & (std::uint64_t{1} << (SIGINT - 1)), 0u);
  EXPECT_NE(blocked & (std::uint64_t{1} << (SIGTERM - 1)), 0u);
  p.signal(SIGINT);
  ASSERT_EQ(p.wait(kWait), 0) << p.stderrText();
  const std::vector<std::string> want = {
      "config: no file at \"services/sandbox/config.yml\"; running on defaults",
      "sandbox: venue=sandbox symbol=BTC-USD start_price=105000.00 tick=1.00 accounts=1",
      "sandbox: single-account mode",
      "sandbox: admin API disabled: read services/sandbox/manifest.json: open "
      "services/sandbox/manifest.json: no such file or directory",
      "sandbox: stopped",
  };
  EXPECT_EQ(messagesOf(p), want);
}

TEST(Startup, TwoAccountsInOrderThenStopsOnSigterm) {
  const TempDir dir;
  // The file sits in conf/ so that the expected manifest path shows the lookup follows the config
  // file's directory. The price 2500.556 has three decimals to show the log rounding it to
  // 2500.56.
  const std::string config =
      dir.write("conf/sandbox.yml", std::string("lumora_ws_url: ") + kNoHub + R"(
venue: simx
symbol: ETH-USD
start_price: 2500.556
tick_size: 0.25
accounts:
  - account_id: a
  - account_id: b
)");
  Process p(SANDBOX_BINARY, {.args = {"-config", config}});
  ASSERT_TRUE(p.waitForLine("registered", kWait)) << p.stderrText();
  // The wait above is already satisfied by account "a". Signalling before "b" has registered could
  // leave its line out of the list.
  ASSERT_TRUE(p.waitForLine("\"b\" registered", kWait)) << p.stderrText();
  p.signal(SIGTERM);
  ASSERT_EQ(p.wait(kWait), 0) << p.stderrText();
  const std::vector<std::string> want = {
      "sandbox: venue=simx symbol=ETH-USD start_price=2500.56 tick=0.25 accounts=2",
      "sandbox: account \"a\" registered",
      "sandbox: account \"b\" registered",
      "sandbox: admin API disabled: read " + dir.path() + "/conf/manifest.json: open " +
          dir.path() + "/conf/manifest.json: no such file or directory",
      "sandbox: stopped",
  };
  EXPECT_EQ(messagesOf(p), want);
}

TEST(Startup, ConfigurationErrorEndsWithStatusOne) {
  const TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"mode: Feed\n", "mode: must be \"random\" or \"feed\", got \"Feed\""},
      {"", "the file is empty (no YAML document, only blank lines or comments)"},
      {"symbol: ${SBX_NOT_SET_ANYWHERE}\n",
       "config line 1: environment variable SBX_NOT_SET_ANYWHERE is not set (or empty) "
       "and ${SBX_NOT_SET_ANYWHERE} has no :-default"},
      // Refused before any dial: the port would otherwise be taken modulo 65536.
      {"lumora_ws_url: ws://127.0.0.1:99999/ws\n",
       "lumora_ws_url: \"ws://127.0.0.1:99999/ws\": the port must be a number from 1 to 65535, "
       "got \"99999\""},
  };
  for (const auto& [text, want] : cases) {
    // Each case overwrites the same file, which works because the previous process has exited by
    // then.
    const std::string config = dir.write("bad.yml", text);
    Process p(SANDBOX_BINARY,
              {.args = {"-config=" + config}, .env = {{"SBX_NOT_SET_ANYWHERE", std::nullopt}}});
    ASSERT_EQ(p.wait(kWait), 1) << p.stderrText();
    // The error must be the sole message, so a start-up line logged before the refusal fails the
    // case too.
    EXPECT_EQ(messagesOf(p), std::vector<std::string>{"config: " + config + ": " + want});
  }
}

TEST(Startup, EmptyNameFallsBackToTheWorkingDirectory) {
  const TempDir dir;
  // The directory's own name is what the service should fall back to, and it reappears as the
  // venue.
  const std::filesystem::path work = std::filesystem::path(dir.path()) / "desk-7";
  std::filesystem::create_directories(work);
  dir.write("desk-7/config.yml", std::string("name: \"\"\nlumora_ws_url: ") + kNoHub + "\n");
  Process p(SANDBOX_BINARY, {.args = {"--config", "config.yml"}, .workingDir = work.string()});
  ASSERT_TRUE(p.waitForLine("single-account mode", kWait)) << p.stderrText();
  p.signal(SIGINT);
  ASSERT_EQ(p.wait(kWait), 0);
  const auto lines = messagesOf(p);
  // Guards the indexing below: a shorter list ends the test here instead of reading past its end.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "config: no `name:` set; falling back to \"desk-7\" (working directory) — set `name: "
            "desk-7` in config.yml");
  EXPECT_EQ(lines[1],
            "sandbox: venue=desk-7 symbol=BTC-USD start_price=105000.00 tick=1.00 "
            "accounts=1");
}

TEST(Startup, HelpAndUnknownFlags) {
  Process help(SANDBOX_BINARY, {.args = {"-h"}});
  ASSERT_EQ(help.wait(kWait), 0);
  // The usage text goes to stderr even when it was asked for, and nothing else may accompany it.
  EXPECT_EQ(help.stderrText(), usageText());

  Process unknown(SANDBOX_BINARY, {.args = {"-verbose"}});
  ASSERT_EQ(unknown.wait(kWait), 2);
  EXPECT_EQ(unknown.stderrText(), "flag provided but not defined: -verbose\n" + usageText());
}

TEST(Startup, AdminAPINamesTheAddressItListensOnOrCouldNotTake) {
  const TempDir dir;
  const std::uint16_t port = test::freePort();
  const std::string config =
      dir.write("sandbox.yml", std::string("lumora_ws_url: ") + kNoHub + "\n");
  dir.write("manifest.json", R"({"admin":{"port":)" + std::to_string(port) + "}}");
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const Process::Options options{.args = {"-config", config},
                                 .env = {{"LM_VERSION_DIR", std::nullopt}}};

  // The first process must report that it is listening before the second starts, otherwise either
  // one could win the port.
  Process first(SANDBOX_BINARY, options);
  ASSERT_TRUE(first.waitForLine("sandbox: admin API listening on " + address, kWait))
      << first.stderrText();
  Process second(SANDBOX_BINARY, options);
  ASSERT_TRUE(second.waitForLine(
      "sandbox: admin API disabled: admin listen " + address + ": Address already in use", kWait))
      << second.stderrText();
  // Both must still stop with status 0: a taken admin port disables that API without ending the
  // service.
  for (Process* p : {&first, &second}) {
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(kWait), 0) << p->stderrText();
  }
}

}  // namespace
}  // namespace sandbox
