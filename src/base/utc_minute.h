#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace sandbox {

// Reads a UTC time written exactly as YYYY-MM-DDTHH:MM.
Result<std::chrono::sys_seconds> parseUTCMinute(std::string_view text);

}  // namespace sandbox
