#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sandbox {

// Where the hub's WebSocket lives, taken from a ws:// or wss:// URL.
struct HubEndpoint {
  bool tls = false;
  std::string host;        // without brackets for IPv6
  std::string port;        // 80 or 443 unless the URL names one; in decimal, 1-65535
  std::string hostHeader;  // host[:port] as the URL writes it
  std::string target;      // path and query, at least "/"

  bool operator==(const HubEndpoint&) const = default;
};

// Reads a hub URL: the scheme ws or wss (in any case), a host, and a port from 1 to 65535 when
// one is written. The configuration checks lumora_ws_url with it when it loads, and the hub
// link dials what it returns. Errors say what is wrong without the URL, which may carry a
// password: the caller names it, hidden.
Result<HubEndpoint> parseHubURL(std::string_view url);

}  // namespace sandbox
