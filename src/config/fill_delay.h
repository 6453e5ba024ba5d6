#pragma once

#include <cstdint>

namespace sandbox {

// A configured fill delay beyond a year either way counts as a year: larger ones would overflow
// the clock's arithmetic, and no simulation waits that long for a fill.
inline constexpr std::int64_t kLongestFillDelayMs = 365LL * 24 * 3600 * 1000;

}  // namespace sandbox
