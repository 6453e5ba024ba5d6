/*
 * Takes queued envelopes one at a time, decodes each into a route and stores or removes that route
 * in the set chosen by its venue and account. Only a change that reached a set is counted and
 * logged. One JSON parser serves the whole loop, so its buffers are reused from change to change.
 */
#include "accounts/routes_manager.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "base/log.h"
#include "metrics/service_metrics.h"
#include "protocol/route_config.h"

namespace sandbox {

std::optional<AppliedRouteChange> applyRouteChange(const Config& cfg, const RouteSets& routeSets,
                                                   std::string_view payload,
                                                   simdjson::dom::parser& parser) {
  const auto changes = decodeChangesPayload(payload, parser);
  if (!changes) return std::nullopt;
  // A deletion must decode as a route too, because its venue and account choose the set.
  auto route = decodeRouteConfig(changes->Data, parser);
  if (!route) return std::nullopt;
  routeSet* set = routeSetForRoute(routeSets, cfg.Venue, *route);
  if (set == nullptr) return std::nullopt;
  // The names are copied before the route is moved into the set, as the caller logs them
  // afterwards.
  AppliedRouteChange applied{
      .removed = changes->Deleted, .routeID = route->RouteID, .accountID = route->AccountID};
  if (applied.removed) {
    set->remove(route->RouteID);
  } else {
    set->set(std::move(*route));
  }
  return applied;
}

std::string routeChangeLine(bool removed, std::string_view routeID, std::string_view accountID) {
  return fmt::format("sandbox: position: route {} {} (account \"{}\")", logValue(routeID),
                     removed ? "removed" : "added/updated", logValue(accountID));
}

boost::asio::awaitable<void> runRoutesManager(RunContext& run, const Config& cfg,
                                              const RouteSets& routeSets,
                                              EnvelopeQueue& changesCh) {
  simdjson::dom::parser parser;
  // An empty result from pop ends the loop and with it the coroutine.
  while (const auto change = co_await changesCh.pop(run)) {
    const auto applied = applyRouteChange(cfg, routeSets, change->Payload, parser);
    if (!applied) continue;
    serviceMetrics().routeChangesApplied.add(RouteSource::Change);
    logLine(routeChangeLine(applied->removed, applied->routeID, applied->accountID));
  }
}

}  // namespace sandbox
