#include "config/hub_url.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(HubURL, ReadsWebSocketURLs) {
  const std::pair<std::string, HubEndpoint> cases[] = {
      {"ws://127.0.0.1:8080/ws", {false, "127.0.0.1", "8080", "127.0.0.1:8080", "/ws"}},
      {"wss://hub.example/ws?x=1", {true, "hub.example", "443", "hub.example", "/ws?x=1"}},
      {"WS://Hub.Example", {false, "Hub.Example", "80", "Hub.Example", "/"}},
      {"ws://[::1]:9000/", {false, "::1", "9000", "[::1]:9000", "/"}},
      {"ws://user:pw@h:1/p", {false, "h", "1", "h:1", "/p"}},
      {"wss://h:65535", {true, "h", "65535", "h:65535", "/"}},
      // The port dialled is the number, whatever zeros lead it.
      {"ws://h:008080/ws", {false, "h", "8080", "h:008080", "/ws"}},
  };
  for (const auto& [url, want] : cases) {
    const auto got = parseHubURL(url);
    ASSERT_TRUE(got.has_value()) << url << ": " << got.error().text;
    EXPECT_EQ(*got, want) << url;
  }
}

TEST(HubURL, RefusesWhatCannotBeDialled) {
  const std::pair<std::string, std::string> cases[] = {
      {"ws://127.0.0.1:99999/ws", "the port must be a number from 1 to 65535, got \"99999\""},
      {"ws://h:65536/", "the port must be a number from 1 to 65535, got \"65536\""},
      {"ws://h:0/ws", "the port must be a number from 1 to 65535, got \"0\""},
      {"ws://h:/ws", "the port must be a number from 1 to 65535, got \"\""},
      {"ws://h:80x/ws", "the port must be a number from 1 to 65535, got \"80x\""},
      {"ws://h:port", "the port must be a number from 1 to 65535, got \"port\""},
      {"ws://h:-1/ws", "the port must be a number from 1 to 65535, got \"-1\""},
      {"http://h/ws", "the scheme must be ws or wss, got \"http\""},
      {"127.0.0.1:8080/ws", "not a valid ws:// or wss:// URL"},
      {"localhost:8080/ws", "the scheme must be ws or wss, got \"localhost\""},
      {"ws:///ws", "the URL names no host"},
      {"ws:/ws", "the URL names no host"},
      {"not a url", "not a valid ws:// or wss:// URL"},
      {"", "not a valid ws:// or wss:// URL"},
      {"ws://u:s3cret@[bad/", "not a valid ws:// or wss:// URL"},
  };
  for (const auto& [url, want] : cases) {
    const auto got = parseHubURL(url);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().text, want) << url;
  }
}

}  // namespace
}  // namespace sandbox
