#pragma once

#include <chrono>
#include <cstdint>

namespace sandbox {

// The machine's wall clock in Unix epoch milliseconds.
inline std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace sandbox
