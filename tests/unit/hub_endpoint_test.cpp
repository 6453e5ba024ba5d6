#include "hub/hub_endpoint.h"

#include <gtest/gtest.h>

#include <map>

namespace sandbox {
namespace {

struct ProxyCase {
  std::string url;
  std::map<std::string, std::string> env;
  std::optional<ProxyEndpoint> want;
};

TEST(HubEndpoint, ProxyFromEnvironment) {
  const ProxyEndpoint proxy{"proxy.local", "3128", ""};
  const ProxyCase cases[] = {
      {"ws://hub.example/ws", {}, std::nullopt},
      {"ws://hub.example/ws", {{"HTTP_PROXY", "http://proxy.local:3128"}}, proxy},
      {"ws://hub.example/ws", {{"http_proxy", "proxy.local:3128"}}, proxy},
      {"ws://hub.example/ws", {{"HTTPS_PROXY", "http://proxy.local:3128"}}, std::nullopt},
      {"wss://hub.example/ws", {{"HTTPS_PROXY", "http://proxy.local:3128"}}, proxy},
      {"ws://127.0.0.1:8080/ws", {{"HTTP_PROXY", "http://proxy.local:3128"}}, std::nullopt},
      {"ws://localhost:8080/ws", {{"HTTP_PROXY", "http://proxy.local:3128"}}, std::nullopt},
      {"ws://hub.example/ws",
       {{"HTTP_PROXY", "http://proxy.local:3128"}, {"NO_PROXY", "other, example"}},
       std::nullopt},
      {"ws://hub.example/ws",
       {{"HTTP_PROXY", "http://proxy.local:3128"}, {"no_proxy", ".hub.example"}},
       std::nullopt},
      {"ws://hub.example.org/ws",
       {{"HTTP_PROXY", "http://proxy.local:3128"}, {"NO_PROXY", "hub.example"}},
       proxy},
      {"ws://10.1.2.3/ws",
       {{"HTTP_PROXY", "http://proxy.local:3128"}, {"NO_PROXY", "10.0.0.0/8"}},
       std::nullopt},
      {"ws://11.1.2.3/ws",
       {{"HTTP_PROXY", "http://proxy.local:3128"}, {"NO_PROXY", "10.0.0.0/8"}},
       proxy},
      {"ws://hub.example:81/ws",
       {{"HTTP_PROXY", "http://proxy.local:3128"}, {"NO_PROXY", "hub.example:80"}},
       proxy},
      {"ws://hub.example/ws",
       {{"HTTP_PROXY", "http://proxy.local:3128"}, {"NO_PROXY", "*"}},
       std::nullopt},
      {"ws://hub.example/ws",
       {{"HTTP_PROXY", "http://al:s3cret@proxy.local:3128"}},
       ProxyEndpoint{"proxy.local", "3128", "Basic YWw6czNjcmV0"}},
  };
  for (const auto& c : cases) {
    const auto getenv = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const auto got = proxyFromEnvironment(*parseHubURL(c.url), getenv);
    ASSERT_TRUE(got.has_value()) << c.url;
    EXPECT_EQ(*got, c.want) << c.url;
  }
  const auto socks = proxyFromEnvironment(
      *parseHubURL("ws://hub.example/ws"), [](const char* name) -> const char* {
        return std::string_view(name) == "HTTP_PROXY" ? "socks5://p:1080" : nullptr;
      });
  ASSERT_FALSE(socks.has_value());
  EXPECT_EQ(socks.error().text, "proxy scheme socks5 is not supported");
}

}  // namespace
}  // namespace sandbox
