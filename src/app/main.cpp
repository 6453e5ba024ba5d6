// The entry point of the service: the command line, then the service.
#include <string_view>
#include <variant>
#include <vector>

#include "app/service.h"
#include "base/log.h"
#include "config/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = sandbox::parseCommandLine(args);
  if (const auto* exit = std::get_if<sandbox::CommandLineExit>(&parsed)) {
    sandbox::writeStderr(exit->text);
    return exit->status;
  }
  return sandbox::runService(std::get<sandbox::CommandLine>(parsed));
}
