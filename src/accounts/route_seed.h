#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/route_set.h"
#include "async/run_context.h"
#include "base/error.h"
#include "config/config.h"

namespace sandbox {

// The platform's HTTP base address from its WebSocket URL: "ws" becomes "http", "wss" becomes
// "https", the path, the query and the user information are removed; host and port stay.
// Empty when the URL does not parse.
std::string lumoraHTTPBase(std::string_view wsURL);

// How long one request to the routes endpoint may take.
inline constexpr std::chrono::steady_clock::duration kSeedDeadline = std::chrono::seconds(3);

// The platform's routes, as its routes endpoint serves them: the response status is not
// examined, and a body that is not a list of routes is an error. Blocking; the deadline bounds
// the whole request and cancelling the run ends it.
Result<std::vector<RouteConfig>> fetchRoutes(std::chrono::steady_clock::time_point deadline,
                                             RunContext& run, const Config& cfg);

// Fills the route sets once from the platform's routes endpoint: every route of the configured
// venue goes to its account's set, in the order served. The response status is not examined.
// A body that is not a list of routes stores nothing. Blocking; the deadline bounds the whole
// request and cancelling the run ends it.
Result<void> seedRoutes(std::chrono::steady_clock::time_point deadline, RunContext& run,
                        const Config& cfg, const RouteSets& routeSets);

}  // namespace sandbox
