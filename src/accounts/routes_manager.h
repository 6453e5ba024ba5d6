#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "accounts/route_set.h"
#include "async/run_context.h"
#include "config/config.h"
#include "queues/envelope_queue.h"

namespace sandbox {

// What a route change did: it removed the route or stored it (added or replaced).
struct AppliedRouteChange {
  bool removed = false;
  std::string routeID;
  std::string accountID;
};

// The log line of a route that a change or a fetch of the routes removed, or else stored.
std::string routeChangeLine(bool removed, std::string_view routeID, std::string_view accountID);

// Applies one route change, the payload of a changes envelope, to its account's set: nothing
// when it does not decode, or belongs to another venue or to an account without a set.
std::optional<AppliedRouteChange> applyRouteChange(const Config& cfg, const RouteSets& routeSets,
                                                   std::string_view payload,
                                                   simdjson::dom::parser& parser);

// Applies the route changes that the hub connection queues, until the run is cancelled. A
// change adds, replaces or removes one route in its account's set; a change that does not
// decode, or belongs to another venue or to an account without a set, is skipped silently.
boost::asio::awaitable<void> runRoutesManager(RunContext& run, const Config& cfg,
                                              const RouteSets& routeSets, EnvelopeQueue& changesCh);

}  // namespace sandbox
