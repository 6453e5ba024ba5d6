#pragma once

#include <simdjson.h>

#include <chrono>
#include <string>

#include "async/run_context.h"
#include "base/error.h"
#include "json/reader.h"

namespace sandbox {

// What a download runs under: the run, whose cancellation ends it at once, and its deadline.
struct FetchContext {
  RunContext& run;
  std::chrono::steady_clock::time_point deadline;
};

// Each request may take at most this long, connection, headers and body together.
inline constexpr std::chrono::seconds kFetchRequestLimit{10};

// GETs a URL and parses the first JSON value of a 200 response with the caller's parser; the
// value lives until the parser's next parse. Every error names the request as httpGet's do
// (`Get "URL": cause`): another status fails with the cause "status N", and anything after the
// first value is ignored.
Result<JsonValue> fetchJSON(const FetchContext& ctx, const std::string& url,
                            simdjson::dom::parser& parser);

}  // namespace sandbox
