#include "accounts/route_seed.h"

#include <fmt/format.h>
#include <simdjson.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/log.h"
#include "http/http_client.h"
#include "json/first_value.h"

namespace sandbox {

std::string lumoraHTTPBase(std::string_view wsURL) {
  const auto parsed = boost::urls::parse_uri_reference(wsURL);
  if (!parsed) return {};
  // Boost.URL 1.81 reads "ws://host:port/ws" as an empty port followed by the path "port/ws";
  // after an authority a path must begin with a slash, so that is no URL.
  if (parsed->has_authority() && !parsed->encoded_path().empty() &&
      !parsed->encoded_path().starts_with('/')) {
    return {};
  }
  boost::urls::url url(*parsed);
  if (url.scheme_id() == boost::urls::scheme::ws) url.set_scheme_id(boost::urls::scheme::http);
  if (url.scheme_id() == boost::urls::scheme::wss) url.set_scheme_id(boost::urls::scheme::https);
  url.set_encoded_path("");
  url.remove_query();
  // The routes request carries no credentials: neither the API key nor the hub URL's user and
  // password, which are for the hub's WebSocket only.
  url.remove_userinfo();
  return std::string(url.buffer());
}

Result<std::vector<RouteConfig>> fetchRoutes(std::chrono::steady_clock::time_point deadline,
                                             RunContext& run, const Config& cfg) {
  const auto response = httpGet(lumoraHTTPBase(cfg.LumoraWSURL) + "/routes", deadline, run);
  if (!response) return std::unexpected(response.error());
  simdjson::dom::parser parser;
  auto routes = decodeRouteList(firstJsonValue(response->body), parser);
  if (!routes) return std::unexpected(wrap("routes: decode: ", routes.error()));
  return std::move(*routes);
}

Result<void> seedRoutes(std::chrono::steady_clock::time_point deadline, RunContext& run,
                        const Config& cfg, const RouteSets& routeSets) {
  auto routes = fetchRoutes(deadline, run, cfg);
  if (!routes) return std::unexpected(routes.error());
  for (RouteConfig& route : *routes) {
    routeSet* set = routeSetForRoute(routeSets, cfg.Venue, route);
    if (set == nullptr) continue;
    const std::string line =
        fmt::format("sandbox: position: seeded route {} (account {})", logValue(route.RouteID),
                    '"' + logValue(route.AccountID) + '"');
    set->set(std::move(route));
    logLine(line);
  }
  return {};
}

}  // namespace sandbox
