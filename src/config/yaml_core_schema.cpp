/*
 * Recognises the numeric forms by scanning characters, without converting any digits. The integer
 * and float rules share the same helpers for signs and digit runs; an integer comes back as its
 * digits and base, and only the special floats come back as values.
 */
#include "config/yaml_core_schema.h"

#include <limits>

namespace sandbox {
namespace {

// Empty text fails, which is what rejects "0x", "-" and the unfinished exponent of "1e".
bool allOf(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isOctal(char c) {
  return c >= '0' && c <= '7';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Drops one sign at most, so "--1" keeps a "-" that then fails the digit test.
std::string_view stripSign(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<CoreIntForm> coreIntForm(std::string_view text) {
  const auto form = [](std::string_view digits, int base,
                       bool (*pred)(char)) -> std::optional<CoreIntForm> {
    if (!allOf(digits, pred)) return std::nullopt;
    return CoreIntForm{digits, base};
  };
  if (text.starts_with("0o")) return form(text.substr(2), 8, isOctal);
  if (text.starts_with("0x")) return form(text.substr(2), 16, isHex);
  // Signs go with decimals only: "-0x1F" arrives here and fails at the "x".
  return form(stripSign(text), 10, isDigit);
}

std::optional<double> coreSpecialFloat(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // The .nan forms are compared before the sign is stripped, so "-.nan" is not special.
  const std::string_view body = stripSign(text);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    const double inf = std::numeric_limits<double>::infinity();
    return text.starts_with('-') ? -inf : inf;
  }
  return std::nullopt;
}

bool isCoreFloat(std::string_view text) {
  if (coreSpecialFloat(text)) return true;
  const std::string_view body = stripSign(text);
  // [0-9]* ( . [0-9]* )? ( [eE] [-+]? [0-9]+ )? with at least one digit before the exponent
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  }
  // Rejects "." and "e5", which have no digit before the exponent.
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    return allOf(body.substr(i), isDigit);
  }
  return i == body.size();
}

}  // namespace sandbox
