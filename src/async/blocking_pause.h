#pragma once

#include <chrono>
#include <string_view>

#include "async/run_context.h"
#include "base/error.h"

namespace sandbox {

// How blocking work that runs under the run and a deadline reports why it was cut short.
inline constexpr std::string_view kContextCanceled = "context canceled";
inline constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";

// Blocks the calling thread, which must not be the io thread, for the pause. It fails with
// kContextCanceled as soon as the run is cancelled, and with kDeadlineExceeded when the
// deadline comes before the pause is over.
Result<void> pauseUnlessCancelled(RunContext& run, std::chrono::steady_clock::duration pause,
                                  std::chrono::steady_clock::time_point deadline);

}  // namespace sandbox
