#include "member_text.h"

namespace sandbox::devhub {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// Just past the string that opens at `at`.
std::size_t skipString(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return at;
}

// Just past the value that starts at `at`.
std::size_t skipValue(std::string_view text, std::size_t at) {
  if (text[at] == '"') return skipString(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
           !isSpace(text[at])) {
      ++at;
    }
    return at;
  }
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = skipString(text, at);
      continue;
    }
    ++at;
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  return at;
}

}  // namespace

MemberTexts::MemberTexts(std::string_view object, std::size_t members)
    : text_(object), at_(skipSpace(object, 0) + 1), left_(members) {}

std::string_view MemberTexts::next() {
  if (left_ == 0) return {};
  --left_;
  // The key, then the colon.
  at_ = skipString(text_, skipSpace(text_, at_));
  const std::size_t start = skipSpace(text_, skipSpace(text_, at_) + 1);
  if (left_ == 0) {
    // What stands between the value and the object's closing brace is only space.
    std::size_t end = text_.find_last_not_of(" \t\n\r");
    end = text_.find_last_not_of(" \t\n\r", end - 1) + 1;
    at_ = text_.size();
    return text_.substr(start, end - start);
  }
  at_ = skipValue(text_, start);
  const std::string_view value = text_.substr(start, at_ - start);
  // Past the comma.
  at_ = skipSpace(text_, at_) + 1;
  return value;
}

}  // namespace sandbox::devhub
