#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "base/log.h"

namespace sandbox {

// Pieces of log lines that fmt formats straight into the line, with no text of their own.

// A number with a fixed count of decimals, written as printf's "%.2f" or "%.4f" writes it
// (correctly rounded, "nan", "inf"), straight into what fmt formats: no text of its own.
struct Fixed {
  double value;
  int decimals;
};

// Room for the longest: the sign, the 309 digits of the largest double, the point and four
// decimals.
inline constexpr std::size_t kFixedChars = 320;

// Writes the number at `out`, which has kFixedChars of room, and returns its end. Decimals
// beyond four are written as four.
char* writeFixed(char* out, Fixed number);

// A value from outside in a line formatted by fmt, as logValue writes it; a plain one (most)
// is copied straight into the line.
struct LogText {
  std::string_view text;
};

// What a line of logFormatted may hold besides its format: none of it can put a control
// character into the line (a char could, so it is left out).
template <typename T>
concept CleanLogValue = std::same_as<T, LogText> || std::same_as<T, Fixed> ||
    std::same_as<T, bool> || std::floating_point<T> ||(std::integral<T> && sizeof(T) > 1);

// logLine for a line known to hold no control character: written without looking for one.
void logCleanLine(std::string_view message);

// Logs a line formatted into `buffer`, which is kept for the next one. The format is
// FMT_COMPILE's, parsed when the service is built, and one of the service's own; the values are
// written straight into the line. Neither can start a line of its own, so the line goes out
// without the scan logLine makes.
template <typename Format, CleanLogValue... Args>
void logFormatted(std::string& buffer, const Format& format, const Args&... args) {
  buffer.clear();
  fmt::format_to(std::back_inserter(buffer), format, args...);
  logCleanLine(buffer);
}

}  // namespace sandbox

template <>
struct fmt::formatter<sandbox::Fixed> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const sandbox::Fixed& number, Context& ctx) const {
    std::array<char, sandbox::kFixedChars> text;
    char* end = sandbox::writeFixed(text.data(), number);
    return std::copy(text.data(), end, ctx.out());
  }
};

template <>
struct fmt::formatter<sandbox::LogText> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const sandbox::LogText& value, Context& ctx) const {
    if (sandbox::plainLogValue(value.text)) {
      return std::copy(value.text.begin(), value.text.end(), ctx.out());
    }
    const std::string escaped = sandbox::logValue(value.text);
    return std::copy(escaped.begin(), escaped.end(), ctx.out());
  }
};
