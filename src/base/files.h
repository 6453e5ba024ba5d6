#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sandbox {

// Reads a whole file; errors read "open PATH: reason" or "read PATH: reason".
Result<std::string> readWholeFile(const std::string& path);

// Creates a directory and every missing parent with the given permission bits (before the
// process's file-creation mask); an existing directory is fine. Errors read "mkdir PATH: reason".
Result<void> makeDirectories(const std::string& path, unsigned mode);

// Replaces a file's content in one piece: the content goes to a temporary file beside it, which
// is then renamed over the path, so a reader never sees a half-written file. A new file gets the
// given permission bits (before the file-creation mask).
Result<void> writeFileAtomically(const std::string& path, std::string_view content, unsigned mode);

// The text of an errno value in the lower-case form used in our messages ("no such file or
// directory").
std::string systemErrorText(int errnum);

}  // namespace sandbox
