#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace sandbox {

// The admin API's port, from manifest.json in the directory named by LM_VERSION_DIR (when set
// and not empty) or else in the configuration file's directory. Only {"admin":{"port":N}} is
// read. Errors read "read PATH: ...", "parse PATH: ..." or
// "PATH: admin.port N is missing or out of range 1-65535".
Result<std::uint16_t> loadAdminPort(const std::string& configPath);

}  // namespace sandbox
