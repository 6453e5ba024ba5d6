#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/hub_url.h"

namespace sandbox {

// An HTTP proxy to tunnel through with CONNECT.
struct ProxyEndpoint {
  std::string host;
  std::string port;
  std::string authorization;  // "Basic ..." when the proxy URL carries a user, else empty

  bool operator==(const ProxyEndpoint&) const = default;
};

using GetEnv = std::function<const char*(const char*)>;

// The proxy for an endpoint from the usual variables: HTTPS_PROXY for wss, HTTP_PROXY for ws
// (upper case first, then lower case), skipped for hosts that NO_PROXY names and for the
// loopback host. A proxy URL that cannot be read is an error.
Result<std::optional<ProxyEndpoint>> proxyFromEnvironment(const HubEndpoint& endpoint,
                                                          const GetEnv& getenv);

}  // namespace sandbox
