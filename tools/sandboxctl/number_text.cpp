#include "number_text.h"

#include <charconv>
#include <cmath>

namespace sandbox::ctl {

std::string decimalText(double value) {
  if (!std::isfinite(value)) return "?";
  // Twelve digits keep a cent at a trillion and every digit a venue quotes, while the 17 that
  // round-trip a double show its binary rounding.
  constexpr int kSignificantDigits = 12;
  char text[64];
  const auto rounded = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                                     kSignificantDigits);
  double kept = 0;
  std::from_chars(text, rounded.ptr, kept);
  if (kept == 0) return "0";  // and not "-0"
  const double magnitude = std::abs(kept);
  const auto format =
      magnitude >= 1e-6 && magnitude < 1e15 ? std::chars_format::fixed : std::chars_format::general;
  const auto written = std::to_chars(text, text + sizeof text, kept, format);
  return std::string(text, written.ptr);
}

}  // namespace sandbox::ctl
