#pragma once

#include "config/command_line.h"

namespace sandbox {

// Runs the service until SIGINT or SIGTERM, or until one of its tasks breaks. Returns the
// process's exit status: 0 after a signal, 1 when the configuration or the history cannot be
// loaded or a task failed.
int runService(const CommandLine& commandLine);

}  // namespace sandbox
