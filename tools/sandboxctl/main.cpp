// sandboxctl: a command-line client of the sandbox venue. It watches the venue's envelopes on
// the hub, places and changes orders, and lists and funds accounts and shows the service's
// figures through the admin API.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>
#include <string_view>
#include <vector>

#include "commands.h"
#include "config/admin_manifest.h"
#include "config/config.h"
#include "options.h"
#include "output.h"
#include "settings.h"

namespace asio = boost::asio;

namespace sandbox::ctl {
namespace {

constexpr int kUsageError = 2;

// Runs one command on an io_context on this thread; SIGINT and SIGTERM cancel it.
int runTask(const std::function<asio::awaitable<int>(RunContext&)>& task) {
  asio::io_context io(1);
  RunContext run(io);
  run.captureSignals();
  int status = kFailed;
  asio::co_spawn(io, task(run), [&](const std::exception_ptr& error, int result) {
    status = result;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        printError(std::string("internal error: ") + e.what());
      }
      status = kFailed;
    }
    // What the command leaves behind (its connection's tasks) is abandoned.
    io.stop();
  });
  io.run();
  run.releaseSignals();
  return status;
}

int runHubCommand(const Options& options) {
  const auto cfg = loadConfig(options.configPath);
  if (!cfg) {
    printError("config: " + cfg.error().text);
    return kFailed;
  }
  const auto settings = hubSettings(options, *cfg, "sandboxctl-" + std::to_string(::getpid()));
  if (!settings) {
    printError(settings.error().text);
    return kUsageError;
  }
  return runTask([&](RunContext& run) -> asio::awaitable<int> {
    switch (options.command) {
      case Command::Watch:
        return runWatch(run, options, *settings);
      case Command::Order:
        return runOrder(run, options, *settings);
      default:
        return runOrderChange(run, options, *settings);
    }
  });
}

int runAdminCommand(const Options& options) {
  std::uint16_t port = 0;
  if (options.adminPort) {
    port = *options.adminPort;
  } else if (const auto manifest = loadAdminPort(options.configPath); manifest) {
    port = *manifest;
  } else {
    printError("admin API: " + manifest.error().text + " (give --admin-port PORT)");
    return kFailed;
  }
  return runTask([&](RunContext&) -> asio::awaitable<int> {
    switch (options.command) {
      case Command::Accounts:
        return runAccounts(port);
      case Command::Stats:
        return runStats(port);
      case Command::Reset:
        return runReset(port, options);
      default:
        return runDeposit(port, options);
    }
  });
}

}  // namespace
}  // namespace sandbox::ctl

int main(int argc, char** argv) {
  using namespace sandbox::ctl;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = parseOptions(args);
  if (const auto* exit = std::get_if<OptionsExit>(&parsed)) {
    const std::string_view text = exit->text;
    if (exit->status == 0) {
      printLine(text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0)));
    } else {
      writeStderr(text);
    }
    return exit->status;
  }
  const Options& options = std::get<Options>(parsed);
  if (isAdminCommand(options.command)) {
    return runAdminCommand(options);
  }
  return runHubCommand(options);
}
