#include "config/hub_url.h"

#include <boost/url/parse.hpp>

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/log.h"

namespace sandbox {
namespace {

constexpr std::uint32_t kLargestPort = 65535;

// The port as a decimal number from 1 to 65535, else nothing.
std::optional<std::uint32_t> portNumber(std::string_view text) {
  std::uint32_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > kLargestPort) return std::nullopt;
  return port;
}

}  // namespace

Result<HubEndpoint> parseHubURL(std::string_view text) {
  const auto url = boost::urls::parse_uri(text);
  if (!url) return fail("not a valid ws:// or wss:// URL");
  const boost::urls::scheme scheme = url->scheme_id();
  if (scheme != boost::urls::scheme::ws && scheme != boost::urls::scheme::wss) {
    return fail("the scheme must be ws or wss, got " + quote(url->scheme()));
  }
  if (url->host_address().empty()) return fail("the URL names no host");
  std::optional<std::uint32_t> port;
  if (url->has_port()) {
    // Boost.URL 1.81 ends the port at its first non-digit and takes the rest, up to the next
    // slash, for the start of the path ("ws://h:80x/ws" is the port "80" and the path "x/ws"):
    // the port as written runs up to the first slash.
    const std::string_view path = url->encoded_path();
    const std::string written =
        std::string(url->port()) + std::string(path.substr(0, path.find('/')));
    port = portNumber(written);
    if (!port) return fail("the port must be a number from 1 to 65535, got " + quote(written));
  }
  HubEndpoint endpoint;
  endpoint.tls = scheme == boost::urls::scheme::wss;
  endpoint.host = std::string(url->host_address());
  endpoint.port = port ? std::to_string(*port) : (endpoint.tls ? "443" : "80");
  endpoint.hostHeader = std::string(url->encoded_host_and_port());
  endpoint.target = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
  if (url->has_query()) endpoint.target += "?" + std::string(url->encoded_query());
  return endpoint;
}

}  // namespace sandbox
