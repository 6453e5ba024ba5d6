#include "http/http_client.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/scoped_env.h"

namespace sandbox {
namespace {

using test::FakeHttpServer;
using test::ScopedEnv;

Result<HttpResponse> get(const std::string& url) {
  boost::asio::io_context io;
  RunContext run(io);
  return httpGet(url, std::chrono::steady_clock::now() + std::chrono::seconds(10), run);
}

// A loopback port on which nothing listens any more.
std::string closedPortURL() {
  const FakeHttpServer gone(std::map<std::string, FakeHttpServer::Reply>{});
  return gone.url();
}

TEST(HttpClientTest, ReturnsStatusAndBodyAndFollowsRedirects) {
  const FakeHttpServer server({
      {"/ok", {.body = "hello"}},
      {"/fail", {.status = 503, .body = "busy"}},
      {"/old", FakeHttpServer::Reply::redirect("/new?x=1")},
      {"/moved", FakeHttpServer::Reply::redirect("/old", 301)},
      {"/new", {.body = "redirected"}},
  });
  const struct {
    std::string path;
    long status;
    std::string body;
    std::vector<std::string> targets;  // what the server saw, in order
  } cases[] = {
      {"/ok", 200, "hello", {"/ok"}},
      {"/fail", 503, "busy", {"/fail"}},
      {"/missing", 404, "", {"/missing"}},
      {"/old", 200, "redirected", {"/old", "/new?x=1"}},
      {"/moved", 200, "redirected", {"/moved", "/old", "/new?x=1"}},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    const auto response = get(server.url() + c.path);
    ASSERT_TRUE(response) << c.path << ": " << response.error().text;
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->body, c.body) << c.path;
    const auto requests = server.requests();
    std::vector<std::string> targets;
    for (std::size_t i = seen; i < requests.size(); ++i) targets.push_back(requests[i].target);
    seen = requests.size();
    EXPECT_EQ(targets, c.targets) << c.path;
  }
}

TEST(HttpClientTest, SendsNoHeadersOfItsOwn) {
  const FakeHttpServer server({{"/x", {.body = "{}"}}});
  ASSERT_TRUE(get(server.url() + "/x"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  // Only what every HTTP/1.1 request carries.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept"}));
  EXPECT_TRUE(requests[0].body.empty());
}

TEST(HttpClientTest, FailuresNameTheURLWithoutItsPassword) {
  const std::string closed = closedPortURL();
  const std::string closedHost = closed.substr(std::string("http://").size());
  const struct {
    std::string url;
    std::string prefix;  // the error text starts with it
    bool whole;          // the prefix is the whole text; else libcurl's reason follows
  } cases[] = {
      {"ftp://127.0.0.1/x", R"(Get "ftp://127.0.0.1/x": unsupported protocol scheme "ftp")", true},
      {"ws://127.0.0.1/x", R"(Get "ws://127.0.0.1/x": unsupported protocol scheme "ws")", true},
      {"/routes", R"(Get "/routes": unsupported protocol scheme "")", true},
      {closed + "/x", "Get \"" + closed + "/x\": ", false},
      {"http://user:secret@" + closedHost + "/x",
       "Get \"http://user:***@" + closedHost + "/x\": ", false},
      {"http://user:secret@127.0.0.1/a b", R"(parse "http://user:***@127.0.0.1/a b": )", false},
  };
  for (const auto& c : cases) {
    const auto response = get(c.url);
    ASSERT_FALSE(response) << c.url;
    EXPECT_TRUE(response.error().text.starts_with(c.prefix)) << response.error().text;
    EXPECT_EQ(response.error().text.size() == c.prefix.size(), c.whole) << response.error().text;
    EXPECT_EQ(response.error().text.find("secret"), std::string::npos) << response.error().text;
  }
}

TEST(HttpClientTest, EndedRunOrPassedDeadlineFailsWithoutARequest) {
  const FakeHttpServer server({{"/x", {.body = "{}"}}});
  const auto now = std::chrono::steady_clock::now();
  const struct {
    bool cancelled;
    std::chrono::steady_clock::time_point deadline;
    std::string cause;
  } cases[] = {
      {true, now + std::chrono::seconds(10), "context canceled"},
      {false, now - std::chrono::seconds(1), "context deadline exceeded"},
      {true, now - std::chrono::seconds(1), "context canceled"},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    RunContext run(io);
    if (c.cancelled) run.cancel();
    const auto response = httpGet(server.url() + "/x", c.deadline, run);
    ASSERT_FALSE(response) << c.cause;
    EXPECT_EQ(response.error().text, "Get \"" + server.url() + "/x\": " + c.cause);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, ProxyFromTheEnvironmentExceptForLoopback) {
  const FakeHttpServer proxy({{"http://routes.example.invalid/routes", {.body = "via proxy"}}});
  const FakeHttpServer direct({{"/routes", {.body = "direct"}}});
  const ScopedEnv httpProxy("http_proxy", proxy.url());
  const ScopedEnv noProxy("no_proxy", std::nullopt);
  const ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);

  const auto proxied = get("http://routes.example.invalid/routes");
  ASSERT_TRUE(proxied) << proxied.error().text;
  EXPECT_EQ(proxied->body, "via proxy");

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const auto local = get("http://" + host + ":" + std::to_string(direct.port()) + "/routes");
    ASSERT_TRUE(local) << host << ": " << local.error().text;
    EXPECT_EQ(local->body, "direct") << host;
  }
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClientTest, RedactedURLHidesThePasswordWhateverItHolds) {
  const struct {
    std::string url;
    std::string want;
  } cases[] = {
      {"https://user:pw@host:8443/p?q=1", "https://user:***@host:8443/p?q=1"},
      {"http://user:@host/", "http://user:***@host/"},
      {"http://user@host/", "http://user@host/"},
      // A path or query with '@' after a ':' cannot be told from a password that holds '/' or
      // '?': hidden as well.
      {"http://host:80/a@b", "http://host:***@b"},
      {"http://host/?u=a:b@c", "http://host/?u=a:***@c"},
      {"http://host/a@b", "http://host/a@b"},
      {"http://a:b@c:d@host/x", "http://a:***@host/x"},
      {"ws://user:pa/ss@host:8080/ws", "ws://user:***@host:8080/ws"},
      {"ws://user:pa#ss@host/ws", "ws://user:***@host/ws"},
      {"ws://user:pa?ss@host/ws", "ws://user:***@host/ws"},
      {"/routes", "/routes"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactedURL(c.url), c.want) << c.url;
}

TEST(HttpClientTest, JoinURLPutsOneSlashBetweenBaseAndPath) {
  const struct {
    std::string base, path, want;
  } cases[] = {
      {"https://api.example", "products/x?a=1", "https://api.example/products/x?a=1"},
      {"https://api.example/", "products", "https://api.example/products"},
      {"https://api.example//", "/products", "https://api.example/products"},
      {"http://127.0.0.1:8/mirror/", "api/v2/ohlc/btcusd/?step=60",
       "http://127.0.0.1:8/mirror/api/v2/ohlc/btcusd/?step=60"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinURL(c.base, c.path), c.want) << c.base;
}

}  // namespace
}  // namespace sandbox
