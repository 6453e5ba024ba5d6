/*
 * Walks the arguments once and returns either the settings or a text and status to exit with. The
 * first bad option or help request ends the walk, so in "-h -x" the help wins and in "-x -h" the
 * error does.
 */
#include "cli.h"

namespace sandbox {
namespace {

CommandLineExit badUsage(const std::string& problem) {
  return {2, problem + "\n" + usageText()};
}

}  // namespace

std::string usageText() {
  return "Usage of sandbox:\n"
         "  -config string\n"
         "    \tpath to sandbox config YAML (default \"" +
         std::string(kDefaultConfigPath) + "\")\n";
}

std::variant<CommandLine, CommandLineExit> parseCommandLine(
    std::span<const std::string_view> args) {
  CommandLine result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") break;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return badUsage("bad flag syntax: " + std::string(arg));
    }
    std::string_view value;
    // Splits at the first '=', so -config=a=b gives the value "a=b".
    const std::size_t eq = name.find('=');
    const bool hasValue = eq != std::string_view::npos;
    if (hasValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") return CommandLineExit{0, usageText()};
    if (name != "config") {
      return badUsage("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (i + 1 == args.size()) return badUsage("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like, even with a leading dash; advancing i
      // keeps it from being read as an option.
      value = args[++i];
    }
    // A repeated -config overwrites the earlier one.
    result.configPath = std::string(value);
  }
  return result;
}

}  // namespace sandbox
