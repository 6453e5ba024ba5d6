#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "async/run_context.h"
#include "base/error.h"
#include "base/redacted_url.h"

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

// What went wrong with a request or its answer, in the form of httpGet's errors.
Error requestError(std::string_view url, std::string_view cause);

// A base URL and a path with exactly one '/' between them, however many either brings: a base
// written with a final slash gives the same requests as one without.
std::string joinURL(std::string_view base, std::string_view path);

}  // namespace sandbox
