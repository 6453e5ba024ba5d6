#pragma once

#include <boost/asio/awaitable.hpp>

#include <exception>

#include "async/run_context.h"

namespace sandbox {

// Starts a task of the service on the run's io_context. An exception that escapes the task is
// logged with its name and fails the run: a venue with a dead intake, writer or publisher must
// stop with an error rather than run on half-alive. The name must be a literal (it is kept, not
// copied, so starting a task costs no allocation for it).
void spawnTask(RunContext& run, const char* name, boost::asio::awaitable<void> task);

// What spawnTask does when a task ends: nothing for a task that returned; for one that threw,
// the log line with its name and the failure of the run. For tasks awaited another way.
void reportTaskEnd(RunContext& run, const char* name, const std::exception_ptr& error);

}  // namespace sandbox
