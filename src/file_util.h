#pragma once

#include <string>

#include "error.h"

namespace sandbox {

// Reads a whole file; errors read "open PATH: reason" or "read PATH: reason".
Result<std::string> readWholeFile(const std::string& path);

// The text of an errno value in the lower-case form used in our messages ("no such file or
// directory").
std::string systemErrorText(int errnum);

}  // namespace sandbox
