#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/route_config.h"

namespace sandbox {

// The routes of a set as they stood at one moment, in no particular order; never changed, so
// readers share it without a lock or a copy.
using RouteSnapshot = std::shared_ptr<const std::vector<RouteConfig>>;

// The routes of one account on this venue, keyed by route id. Written by the route seed, the
// route fetcher and the routes manager, read by the account's ledger and publisher; every change
// makes a new snapshot, so a read takes the lock only to share the current one.
class routeSet {
 public:
  // Stores the route under its id, replacing any route with the same id.
  void set(RouteConfig route);
  // Removes the route with that id; an id that is not stored changes nothing.
  void remove(const std::string& routeID);
  // Every stored route, as of the last change.
  RouteSnapshot snapshot() const;

  // A fetch of the routes begins: from now on the ids that set and remove change are noted,
  // since the fetched list may be older than those changes.
  void beginReseed();
  // What a fetched list changed in the set: the routes stored anew or with other values, in
  // the list's order, and those the list no longer has, by id.
  struct RouteName {
    std::string routeID;
    std::string accountID;
  };
  struct Reseeded {
    std::vector<RouteName> updated;
    std::vector<RouteName> removed;
  };
  // Makes the set hold the fetched routes of this set, later ones of one id replacing earlier
  // ones, except for the ids changed since beginReseed, which keep what the changes made of
  // them. Ends the noting.
  Reseeded finishReseed(std::vector<RouteConfig> fetched);
  // The fetch failed: the set stays as it is and the noting ends.
  void abandonReseed();

 private:
  // Makes the snapshot of the routes as they are now; called under the lock after each change.
  void publish();

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, RouteConfig> routes_;
  RouteSnapshot snapshot_ = std::make_shared<const std::vector<RouteConfig>>();
  bool noting_ = false;
  std::unordered_set<std::string> changedDuringFetch_;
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

// The first route of the symbol in the list, or none.
const RouteConfig* firstRouteForSymbol(const std::vector<RouteConfig>& routes,
                                       std::string_view symbol);

}  // namespace sandbox
