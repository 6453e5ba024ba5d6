#pragma once

#include <string>
#include <string_view>

namespace sandbox {

// Writes one line to standard error as "YYYY/MM/DD HH:MM:SS message" in local time.
// Safe to call from any thread; a line is never interleaved with another. Lines are written
// by a thread of the logger, in order; what is pending when the process exits is written then.
void logLine(std::string_view message);

// Writes the text to standard error as it is, at once, past the logger's queue: for the usage
// and help texts printed before the service starts.
void writeStderr(std::string_view text);

// Returns once every line logged before has been written.
void flushLog();

// Formats a text the way %q does: double quotes, backslash escapes for quotes, backslashes,
// control characters and bytes that are not valid UTF-8.
std::string quote(std::string_view text);

// %.2f and %.4f.
std::string fixed2(double value);
std::string fixed4(double value);

}  // namespace sandbox
