/*
 * Checks the command line from raw arguments to the settings a command connects with. parseOptions
 * yields either filled Options or an OptionsExit with a status and a text, so parsing never ends
 * the process itself and both outcomes can be compared. The usage texts are checked against the
 * options each command accepts. hubSettings then lays the options over the service's configuration
 * and fills what is left with defaults.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/config.h"
#include "settings.h"

namespace sandbox::ctl {
namespace {

// Returns a reference into the given variant, so the caller must keep the result in a variable
// while using it.
const Options& parsed(const std::variant<Options, OptionsExit>& result) {
  if (const auto* exit = std::get_if<OptionsExit>(&result)) {
    ADD_FAILURE() << "usage error: " << exit->text;
    // Static because it is returned by reference. The failure recorded above does not stop the
    // test, so the caller still needs valid Options to compare.
    static const Options none;
    return none;
  }
  return std::get<Options>(result);
}

TEST(SandboxctlOptions, CommandsTheirArgumentsAndOptions) {
  struct Case {
    std::vector<std::string_view> args;
    Options want;
  };
  const std::string defaultConfig = "services/sandbox/config.yml";
  // Options may stand before or after the command, with one dash or two, and take their value
  // after = or as the next argument. A bare -- ends them, which lets "-odd-" be an account.
  // Positional arguments land in different fields: the first one is id for cancel, reprice and
  // resize but account for deposit, and --wait=0 is kept as a given 0. Fields a case does not name
  // must stay at their defaults.
  const Case cases[] = {
      {{"watch"}, {.command = Command::Watch, .configPath = defaultConfig}},
      {{"-config", "a.yml", "watch", "market.v.>", "order.v.*", "--json", "--count=3"},
       {.command = Command::Watch,
        .configPath = "a.yml",
        .json = true,
        .count = 3,
        .patterns = {"market.v.>", "order.v.*"}}},
      {{"order", "buy", "0.5"},
       {.command = Command::Order, .configPath = defaultConfig, .side = "buy", .qty = 0.5}},
      {{"--hub=ws://h:1/ws",
        "order",
        "sell",
        "2",
        "--price",
        "99.5",
        "--account",
        "a",
        "--reduce-only",
        "--id",
        "o-1",
        "--wait",
        "1.5",
        "--symbol",
        "ETH-USD",
        "--venue",
        "v",
        "--name",
        "me",
        "--api-key",
        "k"},
       {.command = Command::Order,
        .configPath = defaultConfig,
        .hubURL = "ws://h:1/ws",
        .apiKey = "k",
        .name = "me",
        .venue = "v",
        .symbol = "ETH-USD",
        .account = "a",
        .side = "sell",
        .qty = 2,
        .price = 99.5,
        .reduceOnly = true,
        .id = "o-1",
        .waitSeconds = 1.5}},
      {{"cancel", "o-1", "--wait", "2"},
       {.command = Command::Cancel, .configPath = defaultConfig, .id = "o-1", .waitSeconds = 2}},
      {{"cancel", "o-1", "--wait=0"},
       {.command = Command::Cancel, .configPath = defaultConfig, .id = "o-1", .waitSeconds = 0}},
      {{"reprice", "o-1", "101.25"},
       {.command = Command::Reprice, .configPath = defaultConfig, .id = "o-1", .value = 101.25}},
      // A negative number is an argument, which the venue then refuses.
      {{"resize", "o-1", "-3"},
       {.command = Command::Resize, .configPath = defaultConfig, .id = "o-1", .value = -3}},
      {{"accounts", "--admin-port", "8081"},
       {.command = Command::Accounts, .configPath = defaultConfig, .adminPort = 8081}},
      {{"stats", "--admin-port", "8081"},
       {.command = Command::Stats, .configPath = defaultConfig, .adminPort = 8081}},
      {{"--config", "b.yml", "deposit", "desk-a", "250"},
       {.command = Command::Deposit, .configPath = "b.yml", .account = "desk-a", .value = 250}},
      {{"deposit", "--", "-odd-", ".5"},
       {.command = Command::Deposit,
        .configPath = defaultConfig,
        .account = "-odd-",
        .value = 0.5}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> args = c.args;
    // Adds the arguments to each failure below, which otherwise would not tell which case it came
    // from.
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = parseOptions(args);
    const Options& got = parsed(result);
    // Compared field by field so that a failure names the field that differs.
    EXPECT_EQ(got.command, c.want.command);
    EXPECT_EQ(got.configPath, c.want.configPath);
    EXPECT_EQ(got.hubURL, c.want.hubURL);
    EXPECT_EQ(got.apiKey, c.want.apiKey);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.venue, c.want.venue);
    EXPECT_EQ(got.symbol, c.want.symbol);
    EXPECT_EQ(got.account, c.want.account);
    EXPECT_EQ(got.adminPort, c.want.adminPort);
    EXPECT_EQ(got.json, c.want.json);
    EXPECT_EQ(got.count, c.want.count);
    EXPECT_EQ(got.patterns, c.want.patterns);
    EXPECT_EQ(got.side, c.want.side);
    EXPECT_EQ(got.qty, c.want.qty);
    EXPECT_EQ(got.price, c.want.price);
    EXPECT_EQ(got.reduceOnly, c.want.reduceOnly);
    EXPECT_EQ(got.id, c.want.id);
    EXPECT_EQ(got.value, c.want.value);
    EXPECT_EQ(got.waitSeconds, c.want.waitSeconds);
  }
}

TEST(SandboxctlOptions, UsageErrorsAndHelp) {
  // Status 2 marks a usage error and 0 a request for help.
  struct Case {
    std::vector<std::string_view> args;
    int status;
    std::string firstLine;
    // Empty for help, where the usage is the text itself and so already stands in firstLine.
    std::string usageOf;  // the first line of the usage that follows
  };
  const std::string tool = "Usage: sandboxctl [OPTIONS] COMMAND [ARGS]";
  // Once the command is known its own usage follows, even if the bad flag came before it, as with
  // --bogus watch. A flag of another command counts as undefined: watch knows no --price. The
  // argument after a flag that takes a value is that value, so --price -1 fails on the number and
  // not as a flag. Numbers must fill the whole argument, which rules out 1x, and inf is refused
  // too. Help wins over a later bad flag, as in -h --bogus.
  const Case cases[] = {
      {{}, 2, "missing command", tool},
      {{"--json"}, 2, "missing command", tool},
      {{"trade", "buy", "1"}, 2, "unknown command \"trade\"", tool},
      {{"--bogus", "watch"},
       2,
       "flag provided but not defined: --bogus",
       "Usage: sandboxctl watch [PATTERN...] [OPTIONS]"},
      {{"watch", "--price", "5"},
       2,
       "flag provided but not defined: --price",
       "Usage: sandboxctl watch [PATTERN...] [OPTIONS]"},
      {{"accounts", "--hub", "ws://h/ws"},
       2,
       "flag provided but not defined: --hub",
       "Usage: sandboxctl accounts [OPTIONS]"},
      {{"order", "buy", "1", "--price"},
       2,
       "flag needs an argument: --price",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"order", "buy", "1", "--json=yes"},
       2,
       "flag takes no value: --json=yes",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"order", "---id", "x"},
       2,
       "bad flag syntax: ---id",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"order", "buy"},
       2,
       "order: want buy|sell QTY, got 1 argument(s)",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"order", "hold", "1"},
       2,
       "invalid value \"hold\" for the side: want buy or sell",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"order", "buy", "0"},
       2,
       "invalid value \"0\" for QTY: want a number greater than 0",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"order", "buy", "1x"},
       2,
       "invalid value \"1x\" for QTY: want a number greater than 0",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"order", "buy", "1", "--price", "-1"},
       2,
       "invalid value \"-1\" for --price: want a number greater than 0 (leave it out for a "
       "market order)",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"order", "buy", "1", "--price", "inf"},
       2,
       "invalid value \"inf\" for --price: want a number greater than 0 (leave it out for a "
       "market order)",
       "Usage: sandboxctl order buy|sell QTY [OPTIONS]"},
      {{"cancel", "a", "b"},
       2,
       "cancel: want ID, got 2 argument(s)",
       "Usage: sandboxctl cancel ID [OPTIONS]"},
      {{"cancel", "a", "--wait", "-1"},
       2,
       "invalid value \"-1\" for --wait: want a number of seconds, 0 for no limit",
       "Usage: sandboxctl cancel ID [OPTIONS]"},
      {{"reprice", "a", "cheap"},
       2,
       "invalid value \"cheap\" for PRICE: want a number",
       "Usage: sandboxctl reprice ID PRICE [OPTIONS]"},
      {{"watch", "--count", "0"},
       2,
       "invalid value \"0\" for --count: want a whole number greater than 0",
       "Usage: sandboxctl watch [PATTERN...] [OPTIONS]"},
      {{"accounts", "--admin-port", "65536"},
       2,
       "invalid value \"65536\" for --admin-port: want a port from 1 to 65535",
       "Usage: sandboxctl accounts [OPTIONS]"},
      {{"accounts", "extra"},
       2,
       "accounts: want no arguments, got 1 argument(s)",
       "Usage: sandboxctl accounts [OPTIONS]"},
      {{"deposit", "a"},
       2,
       "deposit: want ACCOUNT AMOUNT, got 1 argument(s)",
       "Usage: sandboxctl deposit ACCOUNT AMOUNT [OPTIONS]"},
      {{"--help"}, 0, tool, ""},
      {{"-h", "--bogus"}, 0, tool, ""},
      {{"order", "-h"}, 0, "Usage: sandboxctl order buy|sell QTY [OPTIONS]", ""},
      {{"deposit", "--help"}, 0, "Usage: sandboxctl deposit ACCOUNT AMOUNT [OPTIONS]", ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> args = c.args;
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = parseOptions(args);
    // Has to stop the test here, since std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<OptionsExit>(result));
    const auto& exit = std::get<OptionsExit>(result);
    EXPECT_EQ(exit.status, c.status);
    // A view into the exit text, valid because result lives until the end of the loop body.
    const std::string_view text = exit.text;
    // A usage error begins as every other error of the tool does.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              c.status == 0 ? c.firstLine : "sandboxctl: " + c.firstLine);
    if (!c.usageOf.empty()) {
      // The usage starts on the line right after the message, with no blank line between them.
      const std::string_view rest = text.substr(text.find('\n') + 1);
      EXPECT_EQ(rest.substr(0, rest.find('\n')), c.usageOf);
    }
  }
}

TEST(SandboxctlOptions, EachCommandsHelpListsItsOwnOptions) {
  struct Case {
    Command command;
    std::vector<std::string> listed;
    std::vector<std::string> absent;
  };
  // Listed options are written with their placeholder and absent ones without, to suit the two
  // searches below. For cancel, --id must be absent because the id is its positional argument.
  const Case cases[] = {
      {Command::Watch, {"--config PATH", "--hub URL", "--json", "--count N"}, {"--price"}},
      {Command::Order,
       {"--price PRICE", "--reduce-only", "--id ID", "--account ACCOUNT", "--wait SECONDS"},
       {"--count", "--admin-port"}},
      {Command::Cancel, {"--wait SECONDS", "--api-key KEY"}, {"--price", "--id"}},
      {Command::Deposit, {"--admin-port PORT", "--config PATH"}, {"--hub", "--json"}},
  };
  for (const Case& c : cases) {
    const std::string usage = commandUsage(c.command);
    for (const std::string& option : c.listed) {
      // The newline at the end pins down the whole entry: --count N has to stand alone on its
      // line, placeholder included.
      EXPECT_NE(usage.find("  " + option + "\n"), std::string::npos) << option << "\n" << usage;
    }
    for (const std::string& option : c.absent) {
      // Searched without the newline, so the option would be found whatever placeholder followed
      // it.
      EXPECT_EQ(usage.find("  " + option), std::string::npos) << option << "\n" << usage;
    }
  }
  const std::string tool = toolUsage();
  for (const char* command :
       {"watch", "order", "cancel", "reprice", "resize", "accounts", "deposit", "stats"}) {
    // The line break and indent in front and the space behind match only an entry of the command
    // list, not the same word inside a sentence.
    EXPECT_NE(tool.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  }
}

TEST(SandboxctlSettings, CommandLineOverConfiguration) {
  Config cfg;
  cfg.Name = "simsvc";
  cfg.Venue = "simv";
  cfg.LumoraWSURL = "ws://127.0.0.1:9/ws";
  cfg.LumoraAPIKey = "from-config";
  // Deliberately not in alphabetical order: the default account must be the first one configured,
  // desk-b.
  cfg.Accounts = {{"desk-b"}, {"desk-a"}};
  // Left at its defaults, with no accounts listed, which is single-account mode.
  Config single;

  struct Case {
    Options options;
    // A pointer, so that the cases refer to the two configurations above without copying them.
    const Config* cfg;
    HubSettings want;
  };
  // The first case takes everything from the configuration except the name and the symbol; the
  // second overrides all six settings; the third shows the defaults left when neither side says
  // anything.
  const Case cases[] = {
      {{}, &cfg, {"ws://127.0.0.1:9/ws", "from-config", "ctl-1", "simv", "BTC-USD", "desk-b"}},
      {{.hubURL = "ws://h/ws",
        .apiKey = "flag",
        .name = "me",
        .venue = "v",
        .symbol = "ETH-USD",
        .account = "desk-a"},
       &cfg,
       {"ws://h/ws", "flag", "me", "v", "ETH-USD", "desk-a"}},
      // Single-account mode shows its account as the service does.
      {{}, &single, {"ws://127.0.0.1:8080/ws", "", "ctl-1", "", "BTC-USD", "account-1"}},
  };
  for (const Case& c : cases) {
    // The last argument is the name to use when --name is not given. The configured name, simsvc,
    // is never taken over, as it belongs to the service.
    const auto got = hubSettings(c.options, *c.cfg, "ctl-1");
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->url, c.want.url);
    EXPECT_EQ(got->apiKey, c.want.apiKey);
    EXPECT_EQ(got->name, c.want.name);
    EXPECT_EQ(got->venue, c.want.venue);
    EXPECT_EQ(got->symbol, c.want.symbol);
    EXPECT_EQ(got->account, c.want.account);
  }

  // The only difference from a valid call is the name, which equals cfg.Name, so the refusal can
  // come from nothing else.
  const auto own = hubSettings(Options{.name = "simsvc"}, cfg, "ctl-1");
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(own.error().text,
            "--name \"simsvc\" is the service's own name: the service ignores orders from itself");
}

}  // namespace
}  // namespace sandbox::ctl
