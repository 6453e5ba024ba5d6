/*
 * Checks that a fake hub and the test client agree about a connection: what the client sees (its
 * cid, a refusal, messages) is compared with what the hub recorded. Answers are scripted before a
 * client is made, because making a HubClient already runs the handshake and either yields a cid or
 * throws Refused. The hub's side is then fetched by index, with a limit on the wait.
 */
#include "support/fake_hub.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hub_client.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::FakeHub;
using test::HubClient;

constexpr auto kWait = 5s;

TEST(FakeHub, CapturesTheOpeningHeadersAndCarriesMessagesBothWays) {
  FakeHub hub;
  hub.script(FakeHub::Answer::acceptWithCid("c-7"));
  HubClient client(hub.port(), {{"X-Service-Name", "svc"}, {"Authorization", "Bearer k"}});
  EXPECT_EQ(client.cid(), "c-7");

  const auto conn = hub.waitForConnection(0, kWait);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->accepted());
  EXPECT_EQ(conn->target(), "/ws");
  EXPECT_EQ(conn->headers().at("x-service-name"), "svc");
  // A lookup through header() ignores case, while the headers() map above is searched with a
  // lower-case name; an absent header gives nullopt and not an empty string.
  EXPECT_EQ(conn->header("AUTHORIZATION"), "Bearer k");
  EXPECT_EQ(conn->header("X-Service-Cid"), std::nullopt);

  client.sendText(R"({"cmd":"sub","topic":"order.sandbox.\u003e"})");
  EXPECT_EQ(conn->nextFrame(kWait), R"({"cmd":"sub","topic":"order.sandbox.\u003e"})");
  ASSERT_TRUE(conn->send("hello"));
  EXPECT_EQ(client.next(kWait), "hello");

  conn->drop();
  EXPECT_TRUE(conn->waitClosed(kWait));
  EXPECT_EQ(client.next(kWait), std::nullopt);
  EXPECT_FALSE(conn->send("too late"));
}

TEST(FakeHub, ConnectionsWithoutAScriptGetNumberedCids) {
  FakeHub hub;
  HubClient first(hub.port());
  HubClient second(hub.port());
  EXPECT_EQ(first.cid(), "c-1");
  EXPECT_EQ(second.cid(), "c-2");
  // The hub lists a connection once its reply is sent, which may be after the client has it.
  ASSERT_TRUE(hub.waitForConnection(1, kWait).has_value());
  EXPECT_EQ(hub.connectionCount(), 2u);
}

TEST(FakeHub, RefusalStatusReachesTheClient) {
  FakeHub hub;
  const int statuses[] = {409, 400, 403};
  for (const int status : statuses) hub.script(FakeHub::Answer::refuse(status, "no\n"));
  // Scripted answers are used up in order, so connection i is the one refused with statuses[i];
  // refused connections take an index too.
  for (std::size_t i = 0; i < std::size(statuses); ++i) {
    try {
      HubClient client(hub.port(), {{"X-Service-Name", "svc"}});
      ADD_FAILURE() << "accepted instead of " << statuses[i];
    } catch (const HubClient::Refused& refused) {
      EXPECT_EQ(refused.status(), statuses[i]);
      EXPECT_EQ(refused.body(), "no\n");
    }
    const auto conn = hub.waitForConnection(i, kWait);
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->accepted());
    EXPECT_EQ(conn->header("x-service-name"), "svc");
    EXPECT_TRUE(conn->waitClosed(kWait));
  }
}

}  // namespace
}  // namespace sandbox
