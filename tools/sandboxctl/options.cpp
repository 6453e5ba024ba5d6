/*
 * Turns the command line into an Options value, or into a text and exit status that end the
 * process. Two tables, one of commands and one of options, drive both the usage texts and the
 * checks, with a bit mask telling which commands take which option. Parsing first scans the flags,
 * then finds the command among the remaining arguments, and only then checks the options against
 * that command and reads their values and the command's own arguments. The first problem met ends
 * the parsing and is reported with the usage of the command, if one is known.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "config/command_line.h"

namespace sandbox::ctl {
namespace {

using Mask = unsigned;

// Each command owns the bit at its place in the enum: Watch is 1, Order 2, Cancel 4. A Mask is the
// union of such bits, so the enum may grow only as far as an unsigned has bits.
constexpr Mask bit(Command command) {
  return 1u << static_cast<unsigned>(command);
}

constexpr Mask kOrderChanges = bit(Command::Cancel) | bit(Command::Reprice) | bit(Command::Resize);
constexpr Mask kOrderCommands = bit(Command::Order) | kOrderChanges;
constexpr Mask kHubCommands = bit(Command::Watch) | kOrderCommands;
// A command in this mask is sent to the admin API by isAdminCommand; one left out of it is treated
// as a hub command.
constexpr Mask kAdminCommands =
    bit(Command::Accounts) | bit(Command::Deposit) | bit(Command::Reset) | bit(Command::Stats);
constexpr Mask kAllCommands = kHubCommands | kAdminCommands;

// The word is what the first positional argument is matched against. The arguments text is for the
// usage only; how many arguments a command takes is checked separately in applyArguments, so the
// two must change together.
struct CommandForm {
  Command command;
  std::string_view word;
  std::string_view arguments;
  std::string_view summary;
};

// formOf relies on this table having a row for each value of Command. The rows also give the order
// of the commands in the tool's usage.
constexpr CommandForm kCommands[] = {
    {Command::Watch, "watch", "[PATTERN...]",
     "print the venue's envelopes, or those of the patterns, as they come"},
    {Command::Order, "order", "buy|sell QTY", "place an order and follow it to its last update"},
    {Command::Cancel, "cancel", "ID", "cancel an order"},
    {Command::Reprice, "reprice", "ID PRICE", "give an order a new limit price"},
    {Command::Resize, "resize", "ID QTY", "give an order a new quantity"},
    {Command::Accounts, "accounts", "", "list the accounts (admin API)"},
    {Command::Deposit, "deposit", "ACCOUNT AMOUNT", "deposit funds into an account (admin API)"},
    {Command::Reset, "reset", "ACCOUNT",
     "return an account to its starting balance, flat (admin API); its open orders stay"},
    {Command::Stats, "stats", "", "show the service's key figures from its metrics (admin API)"},
};

// The commands mask decides both whether an option is listed in a command's usage and whether
// parseOptions accepts it there. A new row also needs a branch in applyOptions, or its value is
// accepted and then ignored.
struct OptionForm {
  std::string_view name;
  std::string_view valueName;  // empty: a switch without a value
  Mask commands;
  std::string_view help;
};

constexpr OptionForm kOptions[] = {
    {"config", "PATH", kAllCommands,
     "the service's configuration file, for the hub URL and key, venue, symbol and accounts; the "
     "admin port comes from manifest.json beside it or in $LM_VERSION_DIR (default "
     "\"services/sandbox/config.yml\"; a missing file means the defaults)"},
    {"hub", "URL", kHubCommands, "the hub's WebSocket URL (default: lumora_ws_url)"},
    {"api-key", "KEY", kHubCommands,
     "key presented to the hub (default: $LUMORA_API_KEY, else lumora_api_key); prefer the "
     "environment, a command line is visible to other users"},
    {"name", "NAME", kHubCommands,
     "identity towards the hub and source of the envelopes; must differ from the service's name "
     "(default \"sandboxctl-PID\")"},
    {"venue", "VENUE", kHubCommands, "venue word of the topics (default: venue)"},
    {"symbol", "SYMBOL", kOrderCommands, "the order's symbol (default: symbol)"},
    {"account", "ACCOUNT", kOrderCommands,
     "the order's account (default: the first configured account, or account-1)"},
    {"price", "PRICE", bit(Command::Order),
     "limit price, greater than 0; without it a market order"},
    {"reduce-only", "", bit(Command::Order), "only reduce the account's position"},
    {"id", "ID", bit(Command::Order), "the order's id (default: a fresh unique id)"},
    {"wait", "SECONDS", kOrderCommands,
     "how long to wait for the venue, 0 for no limit (default: 10 for the venue's answer, plus "
     "fill_delay_max_ms for a market order; an order that is open is then followed without "
     "limit)"},
    {"json", "", kHubCommands, "print each envelope as the JSON it came in, one per line"},
    {"count", "N", bit(Command::Watch), "stop after N envelopes"},
    {"admin-port", "PORT", kAdminCommands, "the admin API's port on 127.0.0.1 (default: manifest)"},
};

// An option's help, indented by a tab and wrapped before 80 columns.
void appendHelp(std::string& text, std::string_view help) {
  // With tab stops of eight, the four spaces and the tab of the indent take 8 columns, which
  // leaves 72 for the words.
  constexpr std::size_t kWidth = 72;
  std::string line;
  while (!help.empty()) {
    const std::size_t space = help.find(' ');
    const std::string_view word = help.substr(0, space);
    // The 1 is the space before the word: a line of 66 characters still takes a word of 5 (72) but
    // not one of 6 (73). A word longer than the width gets a line of its own, since an empty line
    // is not flushed.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      text += "    \t" + line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    help.remove_prefix(space == std::string_view::npos ? help.size() : space + 1);
  }
  text += "    \t" + line + "\n";
}

// The result of the search is used unchecked, so a command without a row in kCommands would read
// past the table.
const CommandForm& formOf(Command command) {
  return *std::ranges::find(kCommands, command, &CommandForm::command);
}

// Both usage texts end in a newline, and main writes this text to standard error as it stands.
OptionsExit badUsage(const std::string& problem, std::optional<Command> command) {
  return {2, "sandboxctl: " + problem + "\n" + (command ? commandUsage(*command) : toolUsage())};
}

// The whole text must be the number: "5x" stops early and is refused, and so are a leading space
// and a plus sign. from_chars reads "inf" and "nan" as valid, hence the test for a finite value.
// The sign and range are left to the callers.
std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The integer type sets the range: 70000 read as a 16-bit port is out of range and gives nullopt,
// and a minus sign is not accepted for an unsigned type.
template <typename Integer>
std::optional<Integer> parseInteger(std::string_view text) {
  Integer value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string invalid(std::string_view value, std::string_view what, std::string_view want) {
  return "invalid value \"" + std::string(value) + "\" for " + std::string(what) + ": want " +
         std::string(want);
}

// Reads the values of the options given into the result; a problem's text, or empty.
std::string applyOptions(const std::map<std::string_view, std::string_view>& given,
                         Options& options) {
  // The map is sorted by name, so with several bad values the one reported is the first by name,
  // not the first typed: a bad --count comes before a bad --wait.
  for (const auto& [name, value] : given) {
    const std::string flag = "--" + std::string(name);
    if (name == "config") {
      options.configPath = value;
    } else if (name == "hub") {
      options.hubURL = value;
    } else if (name == "api-key") {
      options.apiKey = value;
    } else if (name == "name") {
      options.name = value;
    } else if (name == "venue") {
      options.venue = value;
    } else if (name == "symbol") {
      options.symbol = value;
    } else if (name == "account") {
      options.account = value;
    } else if (name == "id") {
      options.id = value;
    } else if (name == "reduce-only") {
      // The presence of the name is enough for a switch; its value is not looked at.
      options.reduceOnly = true;
    } else if (name == "json") {
      options.json = true;
    } else if (name == "price") {
      options.price = parseNumber(value);
      if (!options.price || *options.price <= 0) {
        return invalid(value, flag, "a number greater than 0 (leave it out for a market order)");
      }
    } else if (name == "wait") {
      options.waitSeconds = parseNumber(value);
      // Zero is allowed here, unlike for the price, because it stands for waiting without a limit.
      if (!options.waitSeconds || *options.waitSeconds < 0) {
        return invalid(value, flag, "a number of seconds, 0 for no limit");
      }
    } else if (name == "count") {
      options.count = parseInteger<std::uint64_t>(value);
      if (!options.count || *options.count == 0) {
        return invalid(value, flag, "a whole number greater than 0");
      }
    } else if (name == "admin-port") {
      options.adminPort = parseInteger<std::uint16_t>(value);
      if (!options.adminPort || *options.adminPort == 0) {
        return invalid(value, flag, "a port from 1 to 65535");
      }
    }
  }
  return "";
}

// Reads the command's own arguments; a problem's text, or empty.
std::string applyArguments(std::span<const std::string_view> args, Options& options) {
  // Gives the problem's text, or an empty string when the number of arguments fits. It has to run
  // before args is indexed, as nothing else checks the size.
  const auto count = [&](std::size_t want, std::string_view form) -> std::string {
    if (args.size() == want) return "";
    return std::string(formOf(options.command).word) + ": want " + std::string(form) + ", got " +
           std::to_string(args.size()) + " argument(s)";
  };
  // Shared by the commands whose last argument is a number. It stores into options.value, whose
  // meaning depends on the command, and checks only that the text is a finite number.
  const auto number = [&](std::string_view text, std::string_view what) -> std::string {
    const auto value = parseNumber(text);
    if (!value) return invalid(text, what, "a number");
    options.value = *value;
    return "";
  };
  switch (options.command) {
    case Command::Watch:
      options.patterns.assign(args.begin(), args.end());
      return "";
    case Command::Accounts:
    case Command::Stats:
      return count(0, "no arguments");
    case Command::Order: {
      if (auto problem = count(2, "buy|sell QTY"); !problem.empty()) return problem;
      if (args[0] != "buy" && args[0] != "sell") return invalid(args[0], "the side", "buy or sell");
      options.side = std::string(args[0]);
      const auto qty = parseNumber(args[1]);
      if (!qty || *qty <= 0) return invalid(args[1], "QTY", "a number greater than 0");
      options.qty = *qty;
      return "";
    }
    case Command::Cancel:
      if (auto problem = count(1, "ID"); !problem.empty()) return problem;
      // This is the same field that --id fills. The two cannot meet, because only the order
      // command accepts the option.
      options.id = std::string(args[0]);
      return "";
    case Command::Reprice:
    case Command::Resize:
      if (auto problem = count(2, options.command == Command::Reprice ? "ID PRICE" : "ID QTY");
          !problem.empty()) {
        return problem;
      }
      options.id = std::string(args[0]);
      return number(args[1], options.command == Command::Reprice ? "PRICE" : "QTY");
    case Command::Deposit:
      if (auto problem = count(2, "ACCOUNT AMOUNT"); !problem.empty()) return problem;
      // Shares its field with --account, which the admin commands do not accept, so the argument
      // never competes with the option.
      options.account = std::string(args[0]);
      return number(args[1], "AMOUNT");
    case Command::Reset:
      if (auto problem = count(1, "ACCOUNT"); !problem.empty()) return problem;
      options.account = std::string(args[0]);
      return "";
  }
  return "";
}

}  // namespace

bool isAdminCommand(Command command) {
  return (kAdminCommands & bit(command)) != 0;
}

std::string toolUsage() {
  std::string text =
      "Usage: sandboxctl [OPTIONS] COMMAND [ARGS]\n\n"
      "A command-line client of the sandbox venue: watches its envelopes on the hub, places and\n"
      "changes orders, and lists and funds accounts and shows the service's figures through the\n"
      "admin API.\n\nCommands:\n";
  for (const CommandForm& form : kCommands) {
    std::string head = std::string(form.word) + " " + std::string(form.arguments);
    // Pads the command and its arguments to 26 characters so that the summaries line up: "cancel
    // ID" has 9 and gets 17 spaces. Text of more than 24 characters keeps two spaces after it and
    // pushes its summary to the right.
    head.resize(std::max<std::size_t>(head.size() + 2, 26), ' ');
    text += "  " + head + std::string(form.summary) + "\n";
  }
  text +=
      "\nRun \"sandboxctl COMMAND --help\" for the options of a command.\n"
      "Exit status: 0 done, 1 failed (refused, cancelled, not answered, unreachable),\n"
      "2 usage error, 130 interrupted.\n";
  return text;
}

std::string commandUsage(Command command) {
  const CommandForm& form = formOf(command);
  std::string text = "Usage: sandboxctl " + std::string(form.word);
  if (!form.arguments.empty()) text += " " + std::string(form.arguments);
  text += " [OPTIONS]\n\n" + std::string(form.summary) + "\n\nOptions:\n";
  for (const OptionForm& option : kOptions) {
    // The same test as in parseOptions, so the help lists just the options the command accepts.
    if ((option.commands & bit(command)) == 0) continue;
    text += "  --" + std::string(option.name);
    if (!option.valueName.empty()) text += " " + std::string(option.valueName);
    text += "\n";
    appendHelp(text, option.help);
  }
  text += "  -h, --help\n    \tshow this help\n";
  return text;
}

namespace {

// The problem that ended the reading of the options, in the words users know.
std::string problemText(const ScannedFlags& scanned) {
  const std::string arg(scanned.problemArg);
  switch (scanned.problem) {
    case FlagProblem::None:
      return "";
    case FlagProblem::BadSyntax:
      return "bad flag syntax: " + arg;
    case FlagProblem::NotDefined:
      return "flag provided but not defined: " + arg;
    case FlagProblem::TakesNoValue:
      return "flag takes no value: " + arg;
    case FlagProblem::NeedsArgument:
      return "flag needs an argument: " + arg;
  }
  return "";
}

}  // namespace

std::variant<Options, OptionsExit> parseOptions(std::span<const std::string_view> args) {
  // Built once from kOptions, so the scan knows the same names as the usage. An option with an
  // empty valueName is passed on as a switch.
  static const std::vector<FlagForm> kForms = [] {
    std::vector<FlagForm> forms;
    for (const OptionForm& option : kOptions) {
      forms.push_back({option.name, !option.valueName.empty()});
    }
    return forms;
  }();
  const ScannedFlags scanned = scanFlags(args, kForms, Arguments::AmongOptions);
  std::map<std::string_view, std::string_view> given;  // the last value of each option
  // Later entries overwrite earlier ones: "--symbol A --symbol B" leaves B.
  for (const auto& [name, value] : scanned.given) given[name] = value;
  const std::vector<std::string_view>& positional = scanned.arguments;
  std::string problem = problemText(scanned);

  std::optional<Command> command;
  if (!positional.empty()) {
    const auto form = std::ranges::find(kCommands, positional.front(), &CommandForm::word);
    // An unknown command is reported before a help request or a flag problem is considered, so
    // "foo --help" ends with status 2.
    if (form == std::end(kCommands)) {
      return badUsage("unknown command \"" + std::string(positional.front()) + "\"", std::nullopt);
    }
    command = form->command;
  }
  // Help comes before the checks for a missing command, for options of other commands and for bad
  // values, so asking for it works on an incomplete command line.
  if (scanned.help) return OptionsExit{0, command ? commandUsage(*command) : toolUsage()};
  if (!problem.empty()) {
    // The usage shown is the command's when one follows the bad option.
    for (std::size_t j = scanned.next + 1; !command && j < args.size(); ++j) {
      // Runs only while no command is known and stops at the first word that names one. This
      // serves the choice of usage text alone, as parsing fails either way.
      const auto form = std::ranges::find(kCommands, args[j], &CommandForm::word);
      if (form != std::end(kCommands)) command = form->command;
    }
    return badUsage(problem, command);
  }
  if (!command) return badUsage("missing command", std::nullopt);

  // Only the path of the configuration file gets its default here, and --config replaces it below.
  // The other optional settings stay empty, which is how later code can tell that they were not
  // given.
  Options options{.command = *command, .configPath = std::string(kDefaultConfigPath)};
  for (const auto& [name, value] : given) {
    const auto option = std::ranges::find(kOptions, name, &OptionForm::name);
    // The scan accepts each option of the tool; only here, with the command known, is one that
    // belongs to another command refused, such as --price with cancel. The lookup above counts on
    // each given name having a row in kOptions.
    if ((option->commands & bit(*command)) == 0) {
      return badUsage("flag provided but not defined: --" + std::string(name), command);
    }
  }
  problem = applyOptions(given, options);
  // The first positional is the command word, which is skipped. There is at least one, since the
  // command was found in it.
  if (problem.empty()) problem = applyArguments(std::span(positional).subspan(1), options);
  if (!problem.empty()) return badUsage(problem, command);
  return options;
}

}  // namespace sandbox::ctl
