#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "accounts/route_set.h"
#include "async/run_context.h"
#include "base/error.h"
#include "config/config.h"

namespace sandbox {

// The platform's HTTP base address from its WebSocket URL: "ws" becomes "http", "wss" becomes
// "https", the path, the query and the user information are removed; host and port stay.
// Empty when the URL does not parse.
std::string lumoraHTTPBase(std::string_view wsURL);

// Fills the route sets once from the platform's routes endpoint: every route of the configured
// venue goes to its account's set, in the order served. The response status is not examined.
// A body that is not a list of routes stores nothing. Blocking; the deadline bounds the whole
// request and cancelling the run ends it.
Result<void> seedRoutes(std::chrono::steady_clock::time_point deadline, RunContext& run,
                        const Config& cfg, const RouteSets& routeSets);

}  // namespace sandbox
