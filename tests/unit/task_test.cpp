/*
 * Runs a coroutine through spawnTask for each way it can end. An escaping exception must be logged
 * under the task's name and both fail and cancel the run, while a normal return logs nothing and
 * leaves the run alone.
 */
#include "async/task.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/stderr_capture.h"

namespace sandbox {
namespace {

enum class Ending { Returns, ThrowsStdException, ThrowsSomethingElse };

// The co_return makes this a coroutine, so the exceptions are raised while it runs inside
// spawnTask's handling, not by the call that creates it.
boost::asio::awaitable<void> task(Ending ending) {
  if (ending == Ending::ThrowsStdException) throw std::runtime_error("queue corrupted");
  if (ending == Ending::ThrowsSomethingElse) throw 42;
  co_return;
}

TEST(SpawnTask, AnExceptionThatEscapesATaskIsLoggedAndFailsTheRun) {
  const struct {
    Ending ending;
    std::vector<std::string> lines;
    bool failed;
  } cases[] = {
      {Ending::Returns, {}, false},
      {Ending::ThrowsStdException, {"sandbox: task order intake failed: queue corrupted"}, true},
      {Ending::ThrowsSomethingElse, {"sandbox: task order intake failed: unknown exception"}, true},
  };
  for (const auto& c : cases) {
    const test::StderrCapture log;
    boost::asio::io_context io;
    RunContext run(io);
    spawnTask(run, "order intake", task(c.ending));
    io.run();
    EXPECT_EQ(log.messages(), c.lines);
    EXPECT_EQ(run.failed(), c.failed);
    EXPECT_EQ(run.cancelled(), c.failed);
  }
}

}  // namespace
}  // namespace sandbox
