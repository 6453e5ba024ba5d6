/*
 * Runs tasks on the run's io_context and turns an escaped exception into a log line and a failed
 * run. The completion handler keeps the run by reference, so the run must outlive its tasks.
 */
#include "async/task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <string>

#include "base/log.h"

namespace sandbox {

void spawnTask(RunContext& run, const char* name, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(run.io(), std::move(task), [&run, name](const std::exception_ptr& error) {
    reportTaskEnd(run, name, error);
  });
}

void reportTaskEnd(RunContext& run, const char* name, const std::exception_ptr& error) {
  if (!error) return;
  // Stays as it is when the thrown object is not a std::exception.
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  logLine("sandbox: task " + std::string(name) + " failed: " + what);
  run.fail();
}

}  // namespace sandbox
