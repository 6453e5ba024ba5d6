#pragma once

#include <optional>
#include <string_view>

namespace sandbox {

// The forms of plain scalars that YAML's core schema reads as numbers: one place for the rules,
// used both to tag a scalar and to read its value.

// An integer: decimal with an optional sign, 0o octal or 0x hexadecimal. The digits are those
// after the prefix (after the sign for decimals).
struct CoreIntForm {
  std::string_view digits;
  int base = 10;
};
std::optional<CoreIntForm> coreIntForm(std::string_view text);

// .inf, .Inf, .INF with an optional sign, and .nan, .NaN, .NAN.
std::optional<double> coreSpecialFloat(std::string_view text);

// A float: the special values, or digits with an optional fraction and exponent.
bool isCoreFloat(std::string_view text);

}  // namespace sandbox
