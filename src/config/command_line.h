#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sandbox {

inline constexpr std::string_view kDefaultConfigPath = "services/sandbox/config.yml";

struct CommandLine {
  std::string configPath{kDefaultConfigPath};
};

// The process should end at once: status 0 after -h, 2 after a bad option; text goes to
// standard error as it is.
struct CommandLineExit {
  int status = 0;
  std::string text;
};

// An option a program takes: its name without dashes, and whether it takes a value or is a
// switch.
struct FlagForm {
  std::string_view name;
  bool takesValue = true;
};

// Where the arguments that are no options may stand.
enum class Arguments {
  // After the options: the first one ends them (the service).
  AfterOptions,
  // Anywhere, between options too; a dash followed by a digit or a point is a negative number
  // (sandboxctl, whose commands take numbers).
  AmongOptions,
};

enum class FlagProblem { None, BadSyntax, NotDefined, TakesNoValue, NeedsArgument };

// The options and arguments of a command line as read by scanFlags.
struct ScannedFlags {
  std::vector<std::pair<std::string_view, std::string_view>> given;  // name and value, in order
  std::vector<std::string_view> arguments;
  bool help = false;  // -h or -help came before any problem
  FlagProblem problem = FlagProblem::None;
  std::string_view problemArg;   // the argument at fault, as it was written
  std::string_view problemName;  // its name without dashes and value
  std::size_t next = 0;          // the index after the last argument read
};

// Reads options with one dash or two, each value either after "=" or as the next argument;
// "--" ends the options. Reading stops at the first problem.
ScannedFlags scanFlags(std::span<const std::string_view> args, std::span<const FlagForm> forms,
                       Arguments arguments);

// Reads the options (arguments without the program name) with single-dash flags: -config PATH,
// -config=PATH, --config PATH. Parsing stops at the first non-option or after "--".
std::variant<CommandLine, CommandLineExit> parseCommandLine(std::span<const std::string_view> args);

std::string usageText();

}  // namespace sandbox
