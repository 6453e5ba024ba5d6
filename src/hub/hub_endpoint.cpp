/*
 * Decides from environment variables whether a connection goes through an HTTP proxy. The
 * endpoint's tls flag picks the variable; when it is unset, or the host is loopback or matched by
 * a NO_PROXY entry, the result is empty. Otherwise the proxy URL is parsed into host, port and an
 * optional Basic authorization value. Host matching is done in lower case: bypassed lowers each
 * entry, entryMatches the host.
 */
#include "hub/hub_endpoint.h"

#include <openssl/evp.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace sandbox {
namespace {

namespace ip = boost::asio::ip;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string base64(std::string_view data) {
  // Each started group of 3 bytes becomes 4 characters: 5 bytes give 4 * (7 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool isLoopback(const std::string& host) {
  if (lower(host) == "localhost") return true;
  // make_address reads numeric addresses and looks no name up; the error code keeps an ordinary
  // host name from throwing.
  boost::system::error_code ec;
  const ip::address address = ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// One NO_PROXY entry: "*", a host or domain (".example.com" or "example.com" also match
// subdomains), an IP address or a CIDR range, each optionally with ":port".
bool entryMatches(std::string entry, const HubEndpoint& endpoint) {
  if (entry == "*") return true;
  std::string entryPort;
  // A port is split off only at a single colon in an entry without a slash, so IPv6 addresses and
  // ranges keep their colons: "example.com:8443" gives "example.com" and "8443".
  if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon &&
                                           entry.find('/') == std::string::npos) {
    entryPort = entry.substr(colon + 1);
    entry.resize(colon);
  }
  if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
    entry = entry.substr(1, entry.size() - 2);
  }
  if (!entryPort.empty() && entryPort != endpoint.port) return false;
  const std::string host = lower(endpoint.host);
  boost::system::error_code ec;
  const ip::address address = ip::make_address(host, ec);
  if (!ec && entry.find('/') != std::string::npos) {
    if (address.is_v4()) {
      const auto net = ip::make_network_v4(entry, ec);
      return !ec && ip::make_network_v4(address.to_v4(), net.prefix_length()).canonical() ==
                        net.canonical();
    }
    const auto net = ip::make_network_v6(entry, ec);
    return !ec &&
           ip::make_network_v6(address.to_v6(), net.prefix_length()).canonical() == net.canonical();
  }
  if (entry.starts_with('.')) entry.erase(0, 1);
  if (entry.empty()) return false;
  // The added dot keeps the match on label boundaries: "example.com" covers "api.example.com" but
  // not "badexample.com".
  return host == entry || host.ends_with("." + entry);
}

bool bypassed(const HubEndpoint& endpoint, const GetEnv& getenv) {
  const char* noProxy = getenv("NO_PROXY");
  if (noProxy == nullptr || *noProxy == '\0') noProxy = getenv("no_proxy");
  if (noProxy == nullptr) return false;
  std::string_view list = noProxy;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string entry = lower(trim(list.substr(0, comma)));
    if (!entry.empty() && entryMatches(entry, endpoint)) return true;
    // Needed to end the loop: npos + 1 wraps to 0, so the list would never shrink.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

Result<std::optional<ProxyEndpoint>> proxyFromEnvironment(const HubEndpoint& endpoint,
                                                          const GetEnv& getenv) {
  const char* upper = getenv(endpoint.tls ? "HTTPS_PROXY" : "HTTP_PROXY");
  const char* value = (upper != nullptr && *upper != '\0')
                          ? upper
                          : getenv(endpoint.tls ? "https_proxy" : "http_proxy");
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Tested before the URL is parsed, so a malformed proxy value is no error for a host that
  // bypasses the proxy.
  if (isLoopback(endpoint.host) || bypassed(endpoint, getenv)) return std::nullopt;

  std::string text = value;
  // Without this, "proxy.local:3128" would parse with "proxy.local" as its scheme and no host.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const auto url = boost::urls::parse_uri(text);
  if (!url || url->host_address().empty()) return fail("invalid proxy address");
  if (lower(url->scheme()) != "http") {
    return fail("proxy scheme " + std::string(url->scheme()) + " is not supported");
  }
  ProxyEndpoint proxy;
  proxy.host = std::string(url->host_address());
  proxy.port = url->has_port() ? std::string(url->port()) : "80";
  if (url->has_userinfo()) {
    // user() and password() return percent-decoded text, which is what gets encoded: "a" and "b"
    // give "Basic YTpi".
    proxy.authorization =
        "Basic " + base64(std::string(url->user()) + ":" + std::string(url->password()));
  }
  return proxy;
}

}  // namespace sandbox
