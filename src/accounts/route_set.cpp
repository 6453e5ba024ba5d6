#include "accounts/route_set.h"

#include <mutex>

namespace sandbox {

void routeSet::set(RouteConfig route) {
  std::string id = route.RouteID;
  const std::unique_lock lock(mu_);
  routes_.insert_or_assign(std::move(id), std::move(route));
}

void routeSet::remove(const std::string& routeID) {
  const std::unique_lock lock(mu_);
  routes_.erase(routeID);
}

std::vector<RouteConfig> routeSet::snapshot() const {
  std::vector<RouteConfig> copy;
  const std::shared_lock lock(mu_);
  copy.reserve(routes_.size());
  for (const auto& entry : routes_) copy.push_back(entry.second);
  return copy;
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

}  // namespace sandbox
