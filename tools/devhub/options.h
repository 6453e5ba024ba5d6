#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sandbox::devhub {

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;
  // Served as it is by GET /routes; without a file the answer is "[]".
  std::optional<std::string> routesPath;
  // Logs every frame in and out.
  bool verbose = false;
};

// The process should end at once: status 0 after -h, 2 after a bad option; the text goes to
// standard error as it is.
struct OptionsExit {
  int status = 0;
  std::string text;
};

// Reads the arguments without the program name. Flags take one or two dashes, and a value
// either as the next argument or after "=".
std::variant<Options, OptionsExit> parseOptions(std::span<const std::string_view> args);

}  // namespace sandbox::devhub
