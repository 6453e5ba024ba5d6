/*
 * Returns the current backoff with jitter, then doubles it: 1000 with u = 0 waits 900 ms and
 * leaves 2000.
 */
#include "hub/reconnect_backoff.h"

#include <algorithm>

namespace sandbox {

std::chrono::milliseconds ReconnectBackoff::next(std::chrono::steady_clock::duration attempt,
                                                 double u) {
  if (attempt > std::chrono::seconds(10)) current_ = base_;
  const auto wait = static_cast<std::int64_t>((0.9 + 0.2 * u) * static_cast<double>(current_));
  // The cap precedes the jitter, so a wait can exceed max_ by nearly 10 %.
  current_ = std::min(2 * current_, max_);
  return std::chrono::milliseconds(wait);
}

}  // namespace sandbox
