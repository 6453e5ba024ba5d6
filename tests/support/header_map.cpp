/*
 * Turns HTTP fields into a map keyed by lower-cased name, for lookups that ignore letter case.
 */
#include "support/header_map.h"

#include <cctype>

namespace sandbox::test {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::map<std::string, std::string> headerMap(const boost::beast::http::fields& fields) {
  std::map<std::string, std::string> headers;
  for (const auto& field : fields) {
    const auto [it, added] = headers.try_emplace(lowerCase(field.name_string()), field.value());
    // "X-Tag: a" followed by "x-tag: b" becomes "x-tag" with the value "a, b".
    if (!added) it->second += ", " + std::string(field.value());
  }
  return headers;
}

}  // namespace sandbox::test
