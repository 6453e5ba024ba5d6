#pragma once

#include <string>
#include <string_view>

namespace sandbox {

// The URL with the password of its user information, if any, replaced by "***": the form in
// which a URL may appear in an error or a log line. Since an unencoded '/', '?', '#' or '@' in
// a password hides where it ends, everything from the first ':' after the scheme to the last
// '@' is replaced.
std::string redactedURL(std::string_view url);

}  // namespace sandbox
