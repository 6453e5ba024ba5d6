#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "async/run_context.h"
#include "base/error.h"

namespace sandbox {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// One blocking GET, callable from any thread. Redirects are followed and the proxy comes from
// the usual environment variables (never for a loopback host); no request header of our own
// is added. The deadline bounds the whole exchange, and cancelling the run ends it at once.
// The status is the caller's to judge. Errors read `Get "URL": cause`, with the URL's password
// hidden, and the cause "context canceled" or "context deadline exceeded" when the run or the
// deadline ended the request.
Result<HttpResponse> httpGet(const std::string& url, std::chrono::steady_clock::time_point deadline,
                             RunContext& run);

// The URL with the password of its user information, if any, replaced by "***": the form in
// which a URL may appear in an error or a log line. Since an unencoded '/', '?', '#' or '@' in
// a password hides where it ends, everything from the first ':' after the scheme to the last
// '@' is replaced.
std::string redactedURL(std::string_view url);

}  // namespace sandbox
