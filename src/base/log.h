#pragma once

#include <cstddef>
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

// A value from outside (an order id, a side, a route id) for a log line: escaped as quote does
// but without the quotes, and cut after kLogValueLimit bytes with a note of how much was left
// out. The wire keeps the whole value; the log keeps one readable line.
inline constexpr std::size_t kLogValueLimit = 128;
std::string logValue(std::string_view text);
// True when logValue leaves the text as it is.
bool plainLogValue(std::string_view text);

// %.2f and %.4f (see base/log_format.h for a number formatted into a line without a text of its
// own).
std::string fixed2(double value);
std::string fixed4(double value);

}  // namespace sandbox
