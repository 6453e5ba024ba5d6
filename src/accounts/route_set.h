#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/route_config.h"

namespace sandbox {

// The routes of one account on this venue, keyed by route id. Written by the route seed and
// the routes manager, read by the account's position publisher from another task; the lock is
// held for one map operation or one copy only.
class routeSet {
 public:
  // Stores the route under its id, replacing any route with the same id.
  void set(RouteConfig route);
  // Removes the route with that id; an id that is not stored changes nothing.
  void remove(const std::string& routeID);
  // A copy of every stored route, in no particular order.
  std::vector<RouteConfig> snapshot() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, RouteConfig> routes_;
};

std::shared_ptr<routeSet> newRouteSet();

// Account id to route set; complete before the route seed and the routes manager run, and not
// changed afterwards. In single-account mode the one set is under the empty id.
using RouteSets = std::unordered_map<std::string, std::shared_ptr<routeSet>>;

// The set of the account, else the set under the empty id, else none.
routeSet* routeSetForAccount(const RouteSets& routeSets, const std::string& accountID);

// The set that a route of the platform goes to: none for a route of another venue or of an
// account without a set.
routeSet* routeSetForRoute(const RouteSets& routeSets, std::string_view venue,
                           const RouteConfig& route);

}  // namespace sandbox
