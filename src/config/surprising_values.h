#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace sandbox {

// One line for each value that the service accepts but that acts otherwise than it reads: a
// probability outside 0 to 1, a fill delay below 0, fill delay or reconnection bounds the wrong
// way round. Each line says what the service will do with it.
std::vector<std::string> surprisingValues(const Config& cfg);

}  // namespace sandbox
