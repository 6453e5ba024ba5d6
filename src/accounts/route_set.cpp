/*
 * Keeps an account's routes in a map under a lock and turns the map into a new shared vector after
 * a change, so readers never see a list being edited. A reseed begins with beginReseed, which
 * releases the lock while the fetch runs, and ends with finishReseed or abandonReseed. In between,
 * set and remove note their ids, and the noted ids win over the fetched list. The free functions
 * choose the set for an account or route.
 */
#include "accounts/route_set.h"

#include <algorithm>
#include <mutex>

namespace sandbox {

void routeSet::set(RouteConfig route) {
  std::string id = route.RouteID;
  const std::unique_lock lock(mu_);
  if (noting_) changedDuringFetch_.insert(id);
  routes_.insert_or_assign(std::move(id), std::move(route));
  publish();
}

void routeSet::remove(const std::string& routeID) {
  const std::unique_lock lock(mu_);
  // Noted even when the id is not stored, since the fetched list may still name it and would bring
  // the route back.
  if (noting_) changedDuringFetch_.insert(routeID);
  if (routes_.erase(routeID) > 0) publish();
}

void routeSet::beginReseed() {
  const std::unique_lock lock(mu_);
  noting_ = true;
  changedDuringFetch_.clear();
}

routeSet::Reseeded routeSet::finishReseed(std::vector<RouteConfig> fetched) {
  // Duplicates are resolved before the lock is taken: a list with ids A, B, A gives the order A,
  // B, and A holds the values of its second entry.
  std::unordered_map<std::string, RouteConfig> latest;
  std::vector<std::string> order;
  for (RouteConfig& route : fetched) {
    std::string id = route.RouteID;
    if (!latest.contains(id)) order.push_back(id);
    latest.insert_or_assign(std::move(id), std::move(route));
  }
  Reseeded result;
  const std::unique_lock lock(mu_);
  for (auto it = routes_.begin(); it != routes_.end();) {
    // A route stored during the fetch stays although the older list lacks it.
    if (latest.contains(it->first) || changedDuringFetch_.contains(it->first)) {
      ++it;
      continue;
    }
    result.removed.push_back({it->first, it->second.AccountID});
    it = routes_.erase(it);
  }
  // The map's iteration order is unspecified, so sorting gives the removals a repeatable order.
  std::sort(result.removed.begin(), result.removed.end(),
            [](const RouteName& a, const RouteName& b) { return a.routeID < b.routeID; });
  for (const std::string& id : order) {
    if (changedDuringFetch_.contains(id)) continue;
    RouteConfig& route = latest.at(id);
    const auto stored = routes_.find(id);
    // An unchanged route is not reported, and a list equal to the stored routes publishes no new
    // snapshot.
    if (stored != routes_.end() && stored->second == route) continue;
    result.updated.push_back({id, route.AccountID});
    routes_.insert_or_assign(id, std::move(route));
  }
  noting_ = false;
  changedDuringFetch_.clear();
  if (!result.removed.empty() || !result.updated.empty()) publish();
  return result;
}

void routeSet::abandonReseed() {
  const std::unique_lock lock(mu_);
  noting_ = false;
  changedDuringFetch_.clear();
}

RouteSnapshot routeSet::snapshot() const {
  const std::shared_lock lock(mu_);
  return snapshot_;
}

void routeSet::publish() {
  auto routes = std::make_shared<std::vector<RouteConfig>>();
  routes->reserve(routes_.size());
  for (const auto& entry : routes_) routes->push_back(entry.second);
  // Only the pointer is replaced; a reader that holds the former snapshot keeps it alive and
  // unchanged.
  snapshot_ = std::move(routes);
}

std::shared_ptr<routeSet> newRouteSet() {
  return std::make_shared<routeSet>();
}

routeSet* routeSetForAccount(const RouteSets& routeSets, const std::string& accountID) {
  if (const auto found = routeSets.find(accountID); found != routeSets.end()) {
    return found->second.get();
  }
  if (const auto fallback = routeSets.find(std::string()); fallback != routeSets.end()) {
    return fallback->second.get();
  }
  return nullptr;
}

routeSet* routeSetForRoute(const RouteSets& routeSets, std::string_view venue,
                           const RouteConfig& route) {
  if (route.Venue != venue) return nullptr;
  return routeSetForAccount(routeSets, route.AccountID);
}

const RouteConfig* firstRouteForSymbol(const std::vector<RouteConfig>& routes,
                                       std::string_view symbol) {
  for (const RouteConfig& route : routes) {
    if (route.Symbol == symbol) return &route;
  }
  return nullptr;
}

}  // namespace sandbox
