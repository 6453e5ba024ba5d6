#include "json/first_value.h"

#include <array>
#include <cstddef>

namespace sandbox {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kNumberCharacters = "0123456789+-.eE";
constexpr std::array<std::string_view, 3> kLiterals = {"true", "false", "null"};

// A value that begins with a letter, a digit or a minus sign.
std::string_view scalarPrefix(std::string_view text) {
  for (const std::string_view literal : kLiterals) {
    if (text.starts_with(literal)) return text.substr(0, literal.size());
  }
  if (text.front() == '-' || (text.front() >= '0' && text.front() <= '9')) {
    return text.substr(0, text.find_first_not_of(kNumberCharacters));
  }
  return text;
}

}  // namespace

std::string_view firstJsonValue(std::string_view text) {
  const std::size_t start = text.find_first_not_of(kWhiteSpace);
  // Empty, but still pointing into the text: a parser may not be handed a null pointer.
  if (start == std::string_view::npos) return text.substr(text.size());
  text.remove_prefix(start);

  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return text.substr(0, i + 1);
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (depth == 0) return text;
        if (--depth == 0) return text.substr(0, i + 1);
        break;
      default:
        if (depth == 0) return scalarPrefix(text);
    }
  }
  return text;
}

}  // namespace sandbox
