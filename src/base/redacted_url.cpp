#include "base/redacted_url.h"

namespace sandbox {

std::string redactedURL(std::string_view url) {
  std::size_t authority = url.find("://");
  authority = authority == std::string_view::npos ? 0 : authority + 3;
  // A password may hold an unencoded '/', '?', '#' or '@', and then no parser can tell where it
  // ends: everything from the first ':' to the last '@' is hidden, even when that was part of a
  // path.
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  const std::size_t colon = url.find(':', authority);
  if (colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

}  // namespace sandbox
