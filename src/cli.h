#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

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

// Reads the options (arguments without the program name) with single-dash flags: -config PATH,
// -config=PATH, --config PATH. Parsing stops at the first non-option or after "--".
std::variant<CommandLine, CommandLineExit> parseCommandLine(std::span<const std::string_view> args);

std::string usageText();

}  // namespace sandbox
