#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sandbox::ctl {

enum class Command { Watch, Order, Cancel, Reprice, Resize, Accounts, Deposit, Reset, Stats };

// What the command line asks for. Settings left out come from the service's configuration
// file (see settings.h).
struct Options {
  Command command = Command::Watch;
  std::string configPath;
  std::optional<std::string> hubURL;
  std::optional<std::string> apiKey;
  std::optional<std::string> name;
  std::optional<std::string> venue;
  std::optional<std::string> symbol;
  // --account of the order commands; the ACCOUNT argument of deposit and reset.
  std::optional<std::string> account;
  std::optional<std::uint16_t> adminPort;
  bool json = false;
  std::optional<std::uint64_t> count;  // watch: stop after this many envelopes
  std::vector<std::string> patterns;   // watch
  std::string side;                    // order: "buy" or "sell"
  double qty = 0;                      // order
  std::optional<double> price;         // order: a limit order
  bool reduceOnly = false;             // order
  // --id of order; the ID argument of cancel, reprice and resize.
  std::optional<std::string> id;
  // The PRICE of reprice, the QTY of resize, the AMOUNT of deposit.
  double value = 0;
  std::optional<double> waitSeconds;  // 0: no limit
};

// The process should end at once: status 0 after a help request (the text goes to standard
// output), 2 after a usage error (the text, "sandboxctl: PROBLEM" and the usage, goes to
// standard error).
struct OptionsExit {
  int status = 0;
  std::string text;
};

// Reads the arguments without the program name: options and the command with its arguments,
// in any order. Options take one dash or two, and a value either as the next argument or after
// "="; "--" ends the options. An argument that starts with a dash and a digit is a number.
std::variant<Options, OptionsExit> parseOptions(std::span<const std::string_view> args);

// The commands that talk to the admin API rather than the hub.
bool isAdminCommand(Command command);

std::string toolUsage();
std::string commandUsage(Command command);

}  // namespace sandbox::ctl
