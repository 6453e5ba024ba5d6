#pragma once

#include <chrono>
#include <cstdint>

namespace sandbox {

// The waits between connection attempts: exponential from base up to max, each wait jittered
// to 90-110 %, and back to base after an attempt that lasted more than ten seconds.
class ReconnectBackoff {
 public:
  ReconnectBackoff(std::int64_t baseMs, std::int64_t maxMs)
      : base_(baseMs), max_(maxMs), current_(baseMs) {}

  // The wait after an attempt of the given length; u is uniform in [0, 1). Doubles the
  // backoff for the next attempt.
  std::chrono::milliseconds next(std::chrono::steady_clock::duration attempt, double u);

 private:
  std::int64_t base_;
  std::int64_t max_;
  std::int64_t current_;
};

}  // namespace sandbox
