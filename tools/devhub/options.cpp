/*
 * Turns the command line into either filled-in Options or an exit status with the text to print.
 * parseOptions walks the arguments once, left to right, and the first help flag or bad argument
 * ends the walk, so nothing after it is looked at. A repeated flag overwrites what the earlier one
 * set.
 */
#include "options.h"

#include <charconv>

namespace sandbox::devhub {
namespace {

constexpr std::string_view kUsage =
    "Usage of devhub:\n"
    "  --listen ADDR:PORT\n"
    "    \taddress to listen on; port 0 picks a free port (default \"127.0.0.1:8080\")\n"
    "  --routes FILE\n"
    "    \tJSON file served as it is by GET /routes (default: \"[]\")\n"
    "  -v\tlog every frame in and out\n"
    "  -h, --help\n"
    "    \tshow this help\n";

OptionsExit badUsage(const std::string& problem) {
  return {2, problem + "\n" + std::string(kUsage)};
}

// "127.0.0.1:8080", "[::1]:0"
bool parseListen(std::string_view text, Options& options) {
  // The last colon is the separator, so the colons inside a bracketed IPv6 address stay with the
  // address: "[::1]:0" splits into "[::1]" and "0".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view address = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  // The 16-bit type makes from_chars report 70000 as out of range, and comparing the end pointer
  // below turns down trailing text such as "80x".
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (address.empty() || port.empty() || error != std::errc{} || end != port.data() + port.size()) {
    return false;
  }
  options.address = std::string(address);
  options.port = value;
  return true;
}

}  // namespace

std::variant<Options, OptionsExit> parseOptions(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-')
      return badUsage("unexpected argument: " + std::string(arg));
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> value;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") return OptionsExit{0, std::string(kUsage)};
    if (name == "v" && !value) {
      options.verbose = true;
      continue;
    }
    if (name != "listen" && name != "routes") {
      return badUsage("flag provided but not defined: " + std::string(arg));
    }
    // "--routes=" counts as having a value, an empty one. Without "=", the next argument is taken
    // whatever it looks like, so "--routes -v" reads "-v" as the file.
    if (!value) {
      if (i + 1 == args.size()) return badUsage("flag needs an argument: " + std::string(arg));
      value = args[++i];
    }
    if (name == "routes") {
      options.routesPath = std::string(*value);
    } else if (!parseListen(*value, options)) {
      return badUsage("invalid --listen value \"" + std::string(*value) + "\": want ADDR:PORT");
    }
  }
  return options;
}

}  // namespace sandbox::devhub
