/*
 * Blocks on a condition variable local to the call, which the run's cancel callback signals, until
 * the pause ends or the deadline comes.
 */
#include "async/blocking_pause.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace sandbox {

Result<void> pauseUnlessCancelled(RunContext& run, std::chrono::steady_clock::duration pause,
                                  std::chrono::steady_clock::time_point deadline) {
  const auto until = std::chrono::steady_clock::now() + pause;
  std::mutex mutex;
  std::condition_variable woken;
  bool cancelled = false;
  const RunContext::Subscription wakeOnCancel = run.onCancel([&] {
    const std::lock_guard lock(mutex);
    cancelled = true;
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  woken.wait_until(lock, std::min(until, deadline), [&] { return cancelled; });
  // Cancellation is tested first, so it wins over a passed deadline; a pause ending exactly at the
  // deadline succeeds.
  if (cancelled) return fail(std::string(kContextCanceled));
  if (until > deadline) return fail(std::string(kDeadlineExceeded));
  return {};
}

}  // namespace sandbox
