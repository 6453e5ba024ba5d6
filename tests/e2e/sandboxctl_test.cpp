/*
 * Runs the sandboxctl binary as a user would and checks its exit status and what it prints on each
 * stream. The fixture's tests work against a live hub and service: orders and watching go through
 * the hub, while accounts, deposits, resets and statistics go through the admin API. The
 * SandboxctlAlone tests start neither, and cover unreachable servers, usage errors and help. Tests
 * mostly start the command through run or ctl, which wait for its end, then cut the output up with
 * lines and words; two start it in the background to have several commands alive at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "support/devhub_process.h"
#include "support/free_port.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::TempDir;

constexpr auto kWait = 30s;

// An empty status is unequal to any number, so a command that gave no exit status within the wait
// fails the comparisons with 0, 1 or 2.
struct CtlResult {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Shared by ctl and by the tests that keep sandboxctl running in the background. Standard output
// has to be captured for stdoutText and waitForStdoutLine to have something to read.
Process::Options ctlOptions(std::vector<std::string> args) {
  return {.args = std::move(args),
          .env = {{"LM_VERSION_DIR", std::nullopt}, {"LUMORA_API_KEY", std::nullopt}},
          .captureStdout = true};
}

// Runs sandboxctl to its end.
CtlResult ctl(std::vector<std::string> args) {
  Process process(SANDBOXCTL_BINARY, ctlOptions(std::move(args)));
  const std::optional<int> status = process.wait(kWait);
  return {status, process.stdoutText(), process.stderrText()};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty entry, so the size is the number of lines printed: "a\nb\n"
  // gives 2. Empty lines in between are kept and counted.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The words of a line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  // Runs of blanks count as one separator, so a column keeps its index however wide the table is
  // padded.
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The real hub and the real service with one account "a" and its admin API; sandboxctl talks
// to both through the service's own configuration file.
class Sandboxctl : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ =
        dir_.write("sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + hub_.wsUrl() +
                                      "\nfill_delay_min_ms: 50\nfill_delay_max_ms: 60\n"
                                      "partial_fill_prob: 0\naccounts:\n  - account_id: a\n");
    adminPort_ = test::freePort();
    // The port reaches the service only through this manifest, so it has to be written before the
    // service starts. sandboxctl looks for it beside the configuration file too, when no
    // --admin-port is given.
    dir_.write("manifest.json", R"({"admin": {"port": )" + std::to_string(adminPort_) + "}}");
    service_ = std::make_unique<Process>(
        SANDBOX_BINARY,
        Process::Options{.args = {"-config", config_}, .env = {{"LM_VERSION_DIR", std::nullopt}}});
    // A command published before the service is connected might find nobody to answer it, so no
    // test body runs until this line appears.
    ASSERT_TRUE(service_->waitForLine("sandbox: connected cid=", kWait)) << service_->stderrText();
  }

  // Each test of the fixture also demands a clean exit on SIGINT. SetUp assigns service_ before
  // its only assertion, so the pointer is set here even when that assertion failed.
  void TearDown() override {
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(kWait), 0) << service_->stderrText();
  }

  // sandboxctl -config CONFIG ARGS...
  CtlResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-config", config_});
    return ctl(std::move(args));
  }

  // Members are destroyed in reverse order: the service goes first, then the hub it is connected
  // to, and last the directory that holds its files.
  TempDir dir_;
  test::DevhubProcess hub_{DEVHUB_BINARY};
  std::string config_;
  std::uint16_t adminPort_ = 0;
  std::unique_ptr<Process> service_;
};

TEST_F(Sandboxctl, OrdersAreFollowedToTheirLastUpdate) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string last;  // in the last line printed
  };
  // The order of the cases matters. The reduce-only sell must come first, while the account is
  // flat; after either buy there would be a long position for it to reduce.
  const Case cases[] = {
      // Flat: a reduce-only order has nothing to reduce.
      {{"order", "sell", "0.5", "--reduce-only"},
       1,
       " place: reduce_only rejected: no open position on BTC-USD to reduce"},
      {{"order", "buy", "0.5"}, 0, " filled "},
      {{"order", "buy", "0.25", "--json"}, 0, R"("status":"filled")"},
  };
  std::set<std::string> ids;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--wait", "20"});
    const CtlResult result = run(args);
    SCOPED_TRACE(result.out + result.err + service_->stderrText());
    EXPECT_EQ(result.status, c.status);
    const auto printed = lines(result.out);
    ASSERT_GE(printed.size(), 2u);
    EXPECT_TRUE(contains(printed.back(), c.last)) << printed.back();
    // This looks at c.args, since args now ends in "--wait 20". JSON output has no columns to
    // check, so that case skips the rest of the loop and adds no id.
    if (contains(c.args.back(), "--json")) {
      for (const std::string& line : printed) EXPECT_TRUE(line.starts_with("{\"id\":")) << line;
      continue;
    }
    // The order as sent, with a fresh id, then its updates under that id.
    const auto sent = words(printed.front());
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(sent[1], "order.simv.a.BTC-USD");
    EXPECT_EQ(sent[2], "new");
    EXPECT_EQ(sent[3].size(), 20u);
    // In c.args, index 0 is the command, 1 the side and 2 the quantity as typed: "order sell 0.5"
    // must print "sell" and "qty=0.5".
    EXPECT_EQ(sent[4], c.args[1]);
    EXPECT_EQ(sent[5], "qty=" + c.args[2]);
    EXPECT_EQ(words(printed.back())[3], sent[3]);
    ids.insert(sent[3]);
  }
  // Two of the three cases print readable lines and get as far as the insert. Had both orders been
  // given the same id, the set would hold one.
  EXPECT_EQ(ids.size(), 2u);
}

TEST_F(Sandboxctl, ARestingOrderIsRepricedResizedAndCancelled) {
  // This command stays in the background and follows r1 while the short commands below change it.
  // The low limit, 1 and later 2, keeps the order open meanwhile.
  Process order(SANDBOXCTL_BINARY, ctlOptions({"-config", config_, "order", "buy", "0.5", "--price",
                                               "1", "--id", "r1", "--wait", "60"}));
  // Changes sent before the order is open could be refused as "order not tracked", so the first
  // one waits for this line.
  ASSERT_TRUE(order.waitForStdoutLine(" open r1 buy qty=0.5 leaves=0.5 price=1", kWait))
      << order.stdoutText() << order.stderrText();

  // A command on its own knows only what the venue's answer carries: the reply to a reprice has
  // no quantity, and a cancel's the price the order was placed with, which is not shown.
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the answer's end
  };
  // Each change builds on the one before: the cancel reports the 0.75 that the resize left, not
  // the 0.5 the order was placed with.
  const Case changes[] = {
      {{"reprice", "r1", "2"}, ".open open r1 price=2 new_price=2"},
      {{"resize", "r1", "0.75"}, ".open open r1 qty=0.75 leaves=0.75 new_qty=0.75"},
      {{"cancel", "r1"}, ".cancelled cancelled r1 buy qty=0.75 leaves=0.75"},
  };
  for (const Case& c : changes) {
    const CtlResult result = run(c.args);
    SCOPED_TRACE(result.out + result.err);
    EXPECT_EQ(result.status, 0);
    const auto printed = lines(result.out);
    // One line for the command as sent and one for its answer. The command's name shows twice in
    // the first, as the end of the topic and as the word after it: "order.simv.a.BTC-USD.reprice
    // reprice r1".
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_TRUE(
        contains(printed[0], " order.simv.a.BTC-USD." + c.args[0] + " " + c.args[0] + " r1"))
        << printed[0];
    EXPECT_TRUE(printed[1].ends_with(c.line)) << printed[1];
  }
  // The order command saw the order change: its lines show its price and quantity as they stand.
  EXPECT_EQ(order.wait(kWait), 1) << order.stderrText();
  // The order command ends with 1 because its order was cancelled, while the cancel command, which
  // got what it asked for, ends with 0. The last line shows what following adds: price=2, kept
  // from the reprice, is missing from the cancel command's own output.
  const std::string followed[] = {
      ".BTC-USD new r1 buy qty=0.5 price=1",
      ".open open r1 buy qty=0.5 leaves=0.5 price=1",
      ".open open r1 buy qty=0.5 price=2 new_price=2",
      ".open open r1 buy qty=0.75 leaves=0.75 price=2 new_qty=0.75",
      ".cancelled cancelled r1 buy qty=0.75 leaves=0.75 price=2",
  };
  const auto printed = lines(order.stdoutText());
  // The loop indexes both lists with one counter, so unequal lengths have to stop the test here.
  ASSERT_EQ(printed.size(), std::size(followed)) << order.stdoutText();
  for (std::size_t i = 0; i < printed.size(); ++i) {
    EXPECT_TRUE(printed[i].ends_with(followed[i])) << printed[i];
  }
}

TEST_F(Sandboxctl, CommandsForAnAccountTheServiceDoesNotSimulateEndWithinTheirLimit) {
  // The service drops commands for accounts it does not simulate: nothing ever answers them.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string unanswered = R"( from venue "simv" within )";
  const std::string hint = R"( (is the service running, and does it simulate account "nobody"?))"
                           "\n";
  const Case cases[] = {
      {{"order", "buy", "0.5", "--id", "n1", "--wait", "1"},
       "sandboxctl: no answer to order \"n1\"" + unanswered + "1s" + hint},
      {{"reprice", "n1", "5", "--wait", "1.5"},
       "sandboxctl: no answer to reprice \"n1\"" + unanswered + "1.5s" + hint},
      // Without --wait: the default limit, plus the configured longest fill delay (60 ms) that a
      // market order's first answer may take.
      {{"order", "sell", "0.25", "--id", "n2"},
       "sandboxctl: no answer to order \"n2\"" + unanswered + "10.06s" + hint},
  };
  // All three are started before any is waited for, so their limits run side by side: the test
  // takes a little over the longest, 10.06 s, instead of the 12.56 s they add up to.
  std::vector<std::unique_ptr<Process>> running;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-config", config_, "--account", "nobody"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    running.push_back(std::make_unique<Process>(SANDBOXCTL_BINARY, ctlOptions(args)));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Process& process = *running[i];
    EXPECT_EQ(process.wait(kWait), 1) << cases[i].err;
    // The comparison is exact, so a further message on standard error fails it too. The text
    // repeats the limit in effect: 1.5 from --wait, or 10 s plus 0.06 s by default.
    EXPECT_EQ(process.stderrText(), cases[i].err);
    // Only the command as sent.
    const auto printed = lines(process.stdoutText());
    ASSERT_EQ(printed.size(), 1u) << process.stdoutText();
    EXPECT_TRUE(contains(printed[0], " order.simv.nobody.BTC-USD")) << printed[0];
  }
}

TEST_F(Sandboxctl, ChangesOfAnUntrackedOrderAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string answer;
  };
  // The resize is wrong twice over, with an unknown order and a quantity of 0. Its answer names
  // the quantity, so that is checked before the order is looked up.
  const Case cases[] = {
      {{"cancel", "gone"},
       "exception gone cancel: order not tracked — may have filled or service restarted"},
      {{"reprice", "gone", "5"}, "exception gone reprice: order not tracked"},
      {{"resize", "gone", "0"}, "exception gone resize: meta.new_qty missing or invalid"},
  };
  for (const Case& c : cases) {
    const CtlResult result = run(c.args);
    SCOPED_TRACE(result.out + result.err);
    EXPECT_EQ(result.status, 1);
    const auto printed = lines(result.out);
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(printed.back().ends_with(c.answer)) << printed.back();
    EXPECT_TRUE(contains(printed.back(), " order.simv.a.BTC-USD.exception ")) << printed.back();
  }
}

TEST_F(Sandboxctl, AccountsDepositsAndResetsThroughTheAdminAPI) {
  const CtlResult before = run({"accounts"});
  EXPECT_EQ(before.status, 0) << before.err;
  ASSERT_EQ(lines(before.out).size(), 2u) << before.out;
  EXPECT_EQ(words(lines(before.out)[0]).front(), "ACCOUNT");
  // The checks below index into this row: column 3 goes from 100000.00 to 100250.00 with a deposit
  // of 250, and column 6, here 0.00, shows the 250.00 deposited. A reset takes both back.
  EXPECT_EQ(words(lines(before.out)[1]),
            (std::vector<std::string>{"a", "simv", "BTC-USD", "100000.00", "100000.00", "100000.00",
                                      "0.00", "0.00", "0.00"}));

  const CtlResult deposit = run({"deposit", "a", "250"});
  EXPECT_EQ(deposit.status, 0) << deposit.err;
  // A confirmation comes first, then the table's header and the account's row, so the row is at
  // index 2 here but at index 1 for "accounts".
  ASSERT_EQ(lines(deposit.out).size(), 3u) << deposit.out;
  EXPECT_EQ(lines(deposit.out)[0], "deposited 250 into a");
  EXPECT_EQ(words(lines(deposit.out)[2])[3], "100250.00");

  // The port is given outright this time, where the other calls leave it to the manifest.
  const CtlResult after = run({"accounts", "--admin-port", std::to_string(adminPort_)});
  ASSERT_EQ(lines(after.out).size(), 2u) << after.out << after.err;
  EXPECT_EQ(words(lines(after.out)[1])[3], "100250.00");
  EXPECT_EQ(words(lines(after.out)[1])[6], "250.00");

  const CtlResult reset = run({"reset", "a"});
  EXPECT_EQ(reset.status, 0) << reset.err;
  ASSERT_EQ(lines(reset.out).size(), 3u) << reset.out;
  EXPECT_EQ(lines(reset.out)[0], "reset a");
  EXPECT_EQ(words(lines(reset.out)[2])[3], "100000.00");
  EXPECT_EQ(words(lines(reset.out)[2])[6], "0.00");

  // The service's HTTP status and message are passed on to standard error. The -5 starts with a
  // dash but has to arrive as an amount: the refusal is the service's 400, not a complaint about
  // an unknown flag.
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"deposit", "nobody", "5"}, "sandboxctl: deposit: 404 unknown account\n"},
      {{"reset", "nobody"}, "sandboxctl: reset: 404 unknown account\n"},
      {{"deposit", "a", "-5"},
       "sandboxctl: deposit: 400 amount must be greater than 0 and at most 1000000000000\n"},
  };
  for (const auto& [args, err] : refusals) {
    const CtlResult refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, err);
    EXPECT_EQ(refused.out, "");
  }
}

TEST_F(Sandboxctl, StatsShowsTheServicesKeyFigures) {
  EXPECT_EQ(run({"order", "buy", "0.5", "--wait", "20"}).status, 0);
  EXPECT_EQ(run({"deposit", "a", "250"}).status, 0);
  // The account applies the fill a moment after its update went out.
  CtlResult stats;
  // Up to 20 tries, each a full run of the command, which is the only delay between them. If the
  // fill never shows, the loop just ends and the checks below fail on the last output.
  for (int i = 0; i < 20; ++i) {
    stats = run({"stats"});
    if (contains(stats.out, "\nfills              1\n")) break;
  }
  EXPECT_EQ(stats.status, 0) << stats.err;
  const auto printed = lines(stats.out);
  ASSERT_EQ(printed.size(), 12u) << stats.out;
  // These lines are looked for anywhere in the output because their figures are known. Latencies
  // differ from run to run, so the two lines at indexes 10 and 11 are checked only in their fixed
  // parts.
  const std::string exact[] = {
      "orders received    1  new 1",
      "final updates      1  filled 1",
      "exceptions         0",
      "fills              1",
      "deposits           1  amount 250",
      "hub link           up  connects 1, reconnects 0",
  };
  for (const std::string& line : exact) {
    EXPECT_NE(std::find(printed.begin(), printed.end(), line), printed.end()) << line << stats.out;
  }
  EXPECT_TRUE(printed[10].starts_with("order latency      p50 ")) << printed[10];
  EXPECT_TRUE(printed[10].ends_with(" (1 observed)")) << printed[10];
  EXPECT_TRUE(printed[11].starts_with("admin requests     p50 ")) << printed[11];

  // No configuration file is given here: the port option alone must be enough to get as far as the
  // connection attempt.
  const CtlResult unreachable = ctl({"stats", "--admin-port", std::to_string(test::freePort())});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_TRUE(contains(unreachable.err, "sandboxctl: admin API 127.0.0.1:")) << unreachable.err;
}

TEST_F(Sandboxctl, WatchPrintsTheVenuesEnvelopes) {
  // No order is needed to reach the count, since the market and the account publish on their own.
  // Without a pattern, envelopes of both kinds may appear.
  const CtlResult readable = run({"watch", "--count", "4"});
  EXPECT_EQ(readable.status, 0) << readable.err;
  const auto printed = lines(readable.out);
  ASSERT_EQ(printed.size(), 4u) << readable.out;
  for (const std::string& line : printed) {
    const auto w = words(line);
    ASSERT_GE(w.size(), 3u) << line;
    EXPECT_EQ(w[0].size(), 12u) << line;  // HH:MM:SS.mmm
    EXPECT_TRUE(w[1].starts_with("market.simv.BTC-USD.") || w[1] == "account.simv.a") << line;
  }

  // The pattern has to keep the market's envelopes out: with --json each line is a whole envelope,
  // and both must be of type account.
  const CtlResult raw = run({"watch", "account.simv.>", "--json", "--count", "2"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  ASSERT_EQ(lines(raw.out).size(), 2u) << raw.out;
  for (const std::string& line : lines(raw.out)) {
    EXPECT_TRUE(line.starts_with("{\"id\":")) << line;
    EXPECT_TRUE(contains(line, R"("type":"account")")) << line;
    EXPECT_TRUE(contains(line, R"("account_id":"a")")) << line;
  }
}

TEST(SandboxctlAlone, UnreachableHubOrAdminAPI) {
  TempDir dir;
  const std::string config = dir.write("sandbox.yml", "venue: simv\n");
  const std::string port = std::to_string(test::freePort());
  // Nothing listens on this port, so connections are refused at once. A password in the hub's
  // address must come out as ***. The last case needs the directory to have no manifest.json,
  // which is why the message suggests --admin-port.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"watch", "--hub", "ws://127.0.0.1:" + port + "/ws"},
       "sandboxctl: hub ws://127.0.0.1:" + port + "/ws: connect 127.0.0.1:" + port +
           ": Connection refused\n"},
      {{"cancel", "o-1", "--hub", "ws://user:secret@127.0.0.1:" + port + "/ws"},
       "sandboxctl: hub ws://user:***@127.0.0.1:" + port + "/ws: connect 127.0.0.1:" + port +
           ": Connection refused\n"},
      {{"accounts", "--admin-port", port},
       "sandboxctl: admin API 127.0.0.1:" + port + ": connect: Connection refused\n"},
      {{"deposit", "a", "1"},
       "sandboxctl: admin API: read " + dir.path() + "/manifest.json: open " + dir.path() +
           "/manifest.json: no such file or directory (give --admin-port PORT)\n"},
  };
  for (const auto& [args, err] : cases) {
    std::vector<std::string> withConfig = {"-config", config};
    withConfig.insert(withConfig.end(), args.begin(), args.end());
    const CtlResult result = ctl(withConfig);
    EXPECT_EQ(result.status, 1) << err;
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(SandboxctlAlone, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // of standard error, or of standard output for help
  };
  // Usage errors end with 2, which sets them apart from the 1 of a command that was understood but
  // failed. The argument count leaves out the command itself, so "order buy" has 1.
  const Case cases[] = {
      {{}, 2, "sandboxctl: missing command"},
      {{"trade"}, 2, "sandboxctl: unknown command \"trade\""},
      {{"order", "buy"}, 2, "sandboxctl: order: want buy|sell QTY, got 1 argument(s)"},
      {{"watch", "--price", "1"}, 2, "sandboxctl: flag provided but not defined: --price"},
      {{"--help"}, 0, "Usage: sandboxctl [OPTIONS] COMMAND [ARGS]"},
      {{"cancel", "--help"}, 0, "Usage: sandboxctl cancel ID [OPTIONS]"},
  };
  for (const Case& c : cases) {
    const CtlResult result = ctl(c.args);
    EXPECT_EQ(result.status, c.status) << c.firstLine;
    // Help that was asked for goes to standard output, an error to standard error, and the other
    // stream must stay empty. Both carry a usage text, so an error shows it after its first line.
    const std::string& shown = c.status == 0 ? result.out : result.err;
    const std::string& quiet = c.status == 0 ? result.err : result.out;
    // front() on an empty vector is undefined, so output without lines is compared as an empty
    // string and fails normally.
    EXPECT_EQ(lines(shown).empty() ? "" : lines(shown).front(), c.firstLine);
    EXPECT_TRUE(contains(shown, "Usage: sandboxctl")) << shown;
    EXPECT_EQ(quiet, "");
  }
}

}  // namespace
}  // namespace sandbox
