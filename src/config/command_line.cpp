/*
 * Splits reading a command line into two steps. scanFlags knows the syntax and records options,
 * arguments and the first problem without printing or judging them; parseCommandLine gives it the
 * service's one option and turns the outcome into settings or an exit text. The scan results are
 * views into the caller's arguments and forms, so both must outlive them.
 */
#include "config/command_line.h"

#include <algorithm>
#include <optional>

namespace sandbox {
namespace {

CommandLineExit badUsage(const std::string& problem) {
  return {2, problem + "\n" + usageText()};
}

}  // namespace

std::string usageText() {
  return "Usage: sandbox [-config PATH]\n"
         "Runs the simulated venue until SIGINT or SIGTERM.\n"
         "\n"
         "Options (one dash or two; -config=PATH works too):\n"
         "  -config PATH    path to sandbox config YAML (default \"" +
         std::string(kDefaultConfigPath) +
         "\");\n"
         "                  a missing file means every setting keeps its default\n"
         "  -h, -help       print this help\n"
         "\n"
         "Environment:\n"
         "  LUMORA_API_KEY  replaces lumora_api_key when set and not empty\n"
         "  LM_VERSION_DIR  directory of manifest.json, which gives the admin API's port\n"
         "                  (default: the configuration file's directory)\n"
         "  NAME            any variable that the configuration refers to as ${NAME}\n"
         "  HTTP_PROXY, HTTPS_PROXY, NO_PROXY, or the same in lower case\n"
         "                  proxy of the hub link (ws, wss); never used for a loopback hub\n"
         "  http_proxy, HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, NO_PROXY, no_proxy\n"
         "                  proxy of the HTTP requests (the route list, candle downloads), read\n"
         "                  by libcurl; never used for a loopback host\n"
         "  SSL_CERT_FILE, SSL_CERT_DIR\n"
         "                  certificates trusted for a wss hub, read by OpenSSL\n"
         "\n"
         "The configuration keys, the admin API and the log lines are described in README.md.\n";
}

ScannedFlags scanFlags(std::span<const std::string_view> args, std::span<const FlagForm> forms,
                       Arguments arguments) {
  ScannedFlags out;
  // Records the problem and ends the scan; what was gathered before it stays in the result.
  const auto stop = [&](FlagProblem problem, std::string_view arg, std::string_view name) {
    out.problem = problem;
    out.problemArg = arg;
    out.problemName = name;
    return out;
  };
  // i is a reference to out.next, so each advance, including the one past a separate value, is
  // also the position reported to the caller.
  for (std::size_t& i = out.next; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      // The "--" itself is dropped; what follows is taken as arguments even when it starts with a
      // dash.
      out.arguments.insert(out.arguments.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           args.end());
      i = args.size();
      break;
    }
    // With AmongOptions "-5" and "-.5" are arguments; with AfterOptions "-5" is looked up as an
    // option named "5".
    const bool negativeNumber = arguments == Arguments::AmongOptions && arg.size() >= 2 &&
                                arg[0] == '-' &&
                                ((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.');
    // An empty argument or a lone "-" is too short to be an option and counts as an argument.
    if (arg.size() < 2 || arg[0] != '-' || negativeNumber) {
      if (arguments == Arguments::AfterOptions) {
        out.arguments.insert(out.arguments.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                             args.end());
        i = args.size();
        break;
      }
      out.arguments.push_back(arg);
      continue;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return stop(FlagProblem::BadSyntax, arg, name);
    }
    // Optional, so that "-config=" (an empty value) differs from "-config" (a value still to
    // come).
    std::optional<std::string_view> value;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      // The scan goes on after help, so a later problem can be recorded beside it.
      out.help = true;
      continue;
    }
    const auto form = std::ranges::find(forms, name, &FlagForm::name);
    if (form == forms.end()) return stop(FlagProblem::NotDefined, arg, name);
    if (!form->takesValue) {
      if (value) return stop(FlagProblem::TakesNoValue, arg, name);
      // The name is stored from the form, so it refers to the caller's table; a switch has an
      // empty value.
      out.given.emplace_back(form->name, std::string_view{});
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) return stop(FlagProblem::NeedsArgument, arg, name);
      // Taken as the value even if it starts with a dash: "-config -h" names a file "-h".
      value = args[++i];
    }
    out.given.emplace_back(form->name, *value);
  }
  return out;
}

std::variant<CommandLine, CommandLineExit> parseCommandLine(
    std::span<const std::string_view> args) {
  static constexpr FlagForm kForms[] = {{"config"}};
  const ScannedFlags scanned = scanFlags(args, kForms, Arguments::AfterOptions);
  // Help is tested before the problem, so "-h -x" exits with 0; in "-x -h" the scan stops before
  // it sees -h and the status is 2.
  if (scanned.help) return CommandLineExit{0, usageText()};
  switch (scanned.problem) {
    case FlagProblem::None:
      break;
    case FlagProblem::BadSyntax:
      return badUsage("bad flag syntax: " + std::string(scanned.problemArg));
    case FlagProblem::NotDefined:
    // Does not arise with kForms, whose one option takes a value.
    case FlagProblem::TakesNoValue:
      return badUsage("flag provided but not defined: -" + std::string(scanned.problemName));
    case FlagProblem::NeedsArgument:
      return badUsage("flag needs an argument: -" + std::string(scanned.problemName));
  }
  CommandLine result;
  // The last -config wins; with none given the default path stays.
  for (const auto& flag : scanned.given) result.configPath = std::string(flag.second);
  return result;
}

}  // namespace sandbox
