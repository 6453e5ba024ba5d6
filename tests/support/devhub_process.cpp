/*
 * Starts devhub as a child process and learns its port from its own output, because with port 0
 * the number is known only after it has bound. The constructor returns once that port is parsed,
 * so the URLs can be used right away.
 */
#include "support/devhub_process.h"

#include <charconv>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace sandbox::test {
namespace {

constexpr std::string_view kListeningPrefix = "devhub: listening on ";
constexpr auto kStartTimeout = std::chrono::seconds(20);

Process::Options processOptions(const DevhubProcess::Options& options) {
  std::vector<std::string> args = {"--listen", "127.0.0.1:" + std::to_string(options.port)};
  if (options.routesFile) {
    args.push_back("--routes");
    args.push_back(*options.routesFile);
  }
  if (options.verbose) args.push_back("-v");
  return {.args = std::move(args)};
}

// The port of the "devhub: listening on ADDR:PORT" line.
std::optional<std::uint16_t> listeningPort(Process& process) {
  for (const std::string& line : process.messages()) {
    if (!line.starts_with(kListeningPrefix)) continue;
    const std::string_view port = std::string_view(line).substr(line.rfind(':') + 1);
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error == std::errc{} && end == port.data() + port.size()) return value;
  }
  return std::nullopt;
}

}  // namespace

DevhubProcess::DevhubProcess(const std::string& binary, Options options)
    : process_(binary, processOptions(options)) {
  // A throw from here on still destroys process_, which is already constructed.
  if (!process_.waitForLine(std::string(kListeningPrefix), kStartTimeout)) {
    throw std::runtime_error("devhub did not start: " + process_.stderrText());
  }
  const auto port = listeningPort(process_);
  if (!port) throw std::runtime_error("devhub: no port in: " + process_.stderrText());
  port_ = *port;
}

std::string DevhubProcess::wsUrl() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/ws";
}

std::string DevhubProcess::httpUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace sandbox::test
