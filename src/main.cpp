// Start-up and shutdown of the service.
#include <fmt/format.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>
#include <vector>

#include "cli.h"
#include "config.h"
#include "log.h"
#include "run_context.h"

namespace asio = boost::asio;

namespace sandbox {
namespace {

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int runService(const CommandLine& commandLine) {
  auto loaded = loadConfig(commandLine.configPath);
  if (!loaded) {
    logLine("config: " + loaded.error().text);
    return 1;
  }
  const Config& cfg = *loaded;
  const std::vector<AccountConfig> accounts = resolvedAccounts(cfg);
  logLine(fmt::format("sandbox: venue={} symbol={} start_price={} tick={} accounts={}", cfg.Venue,
                      cfg.Symbol, fixed2(cfg.StartPrice), fixed2(cfg.TickSize), accounts.size()));

  asio::io_context io;
  RunContext run(io);
  run.captureSignals();
  auto work = asio::make_work_guard(io);
  std::thread ioThread([&io] { io.run(); });

  for (const AccountConfig& account : accounts) {
    if (account.AccountID.empty()) {
      logLine("sandbox: single-account mode");
    } else {
      logLine("sandbox: account " + quote(account.AccountID) + " registered");
    }
  }

  asio::co_spawn(io, run.done(), asio::use_future).get();

  logLine("sandbox: stopped");
  // The remaining tasks are abandoned, not awaited; the io thread is joined so that nothing
  // runs while the process tears down.
  io.stop();
  ioThread.join();
  run.releaseSignals();
  return 0;
}

}  // namespace
}  // namespace sandbox

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = sandbox::parseCommandLine(args);
  if (const auto* exit = std::get_if<sandbox::CommandLineExit>(&parsed)) {
    sandbox::writeStderr(exit->text);
    return exit->status;
  }
  return sandbox::runService(std::get<sandbox::CommandLine>(parsed));
}
