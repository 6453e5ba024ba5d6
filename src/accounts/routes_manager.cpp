#include "accounts/routes_manager.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "base/log.h"
#include "protocol/route_config.h"

namespace sandbox {
namespace {

void applyChange(const Config& cfg, const RouteSets& routeSets, const Envelope& change,
                 simdjson::dom::parser& parser) {
  const auto payload = decodeChangesPayload(change.Payload, parser);
  if (!payload) return;
  auto route = decodeRouteConfig(payload->Data, parser);
  if (!route) return;
  routeSet* set = routeSetForRoute(routeSets, cfg.Venue, *route);
  if (set == nullptr) return;
  const std::string account = '"' + logValue(route->AccountID) + '"';
  if (payload->Deleted) {
    set->remove(route->RouteID);
    logLine(fmt::format("sandbox: position: route {} removed (account {})",
                        logValue(route->RouteID), account));
    return;
  }
  const std::string line = fmt::format("sandbox: position: route {} added/updated (account {})",
                                       logValue(route->RouteID), account);
  set->set(std::move(*route));
  logLine(line);
}

}  // namespace

boost::asio::awaitable<void> runRoutesManager(RunContext& run, const Config& cfg,
                                              const RouteSets& routeSets,
                                              EnvelopeQueue& changesCh) {
  simdjson::dom::parser parser;
  while (const auto change = co_await changesCh.pop(run)) {
    applyChange(cfg, routeSets, *change, parser);
  }
}

}  // namespace sandbox
