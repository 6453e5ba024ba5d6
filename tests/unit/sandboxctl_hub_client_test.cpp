/*
 * Drives the hub client over real local websocket connections to a scriptable hub. The fixture
 * creates, uses and destroys the client on a private io thread, while the test thread blocks on
 * the results and plays the hub's side. A test makes a client, opens it, picks up the matching hub
 * connection by index, and then checks the frames or errors on either end. Cancelling the
 * fixture's RunContext ends whatever the client is waiting for.
 */
#include "hub_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "support/envelope_text.h"
#include "support/fake_hub.h"
#include "support/free_port.h"
#include "support/io_thread.h"

namespace sandbox::ctl {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeHub;

// An upper bound for steps that should finish quickly, not a pause; a passing test does not wait
// it out.
constexpr auto kWait = 10s;

using test::encoded;

// A client on a private io thread against a scriptable hub. The client lives on the io thread.
class SandboxctlHubClient : public ::testing::Test {
 protected:
  ~SandboxctlHubClient() override {
    // The client must go while the io thread still runs. std::exchange hands the pointer to a
    // temporary that dies inside the lambda, so the destructor runs on that thread and not on the
    // test's.
    io.call([&] { return std::exchange(client, nullptr) != nullptr; }, kWait, "close");
    io.stop();
  }

  HubClientOptions options(std::string url) const {
    return {.url = std::move(url), .apiKey = "k-1", .name = "ctl-test"};
  }

  // A fresh client; the last one is closed.
  HubClient& make(HubClientOptions options) {
    // The new client is built first and the assignment then destroys the old one, both on the io
    // thread. References returned by earlier calls dangle afterwards.
    io.call(
        [&] {
          client = std::make_unique<HubClient>(run, std::move(options));
          return true;
        },
        kWait, "make");
    return *client;
  }

  template <typename T>
  T on(asio::awaitable<T> task) {
    // Runs the coroutine on the io thread and blocks the test thread until its result is there.
    return io.run(std::move(task), kWait, "client");
  }

  FakeHub::Connection connection(std::size_t index) {
    auto c = hub.waitForConnection(index, kWait);
    // Throwing fails the test at once with the index, where dereferencing an empty optional would
    // be undefined.
    if (!c) throw std::runtime_error("no connection " + std::to_string(index));
    return *c;
  }

  FakeHub hub;
  test::IoThread io;
  // Built from the io thread's context, so it has to be declared after io; members are destroyed
  // in reverse order.
  RunContext run{io.io()};
  std::unique_ptr<HubClient> client;
};

TEST_F(SandboxctlHubClient, OpensWithItsIdentityAndSendsFramesInOrder) {
  HubClient& c = make(options(hub.url()));
  const auto opened = on(c.open());
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(c.cid(), "c-1");
  auto hubSide = connection(0);
  EXPECT_EQ(hubSide.header("x-service-name"), "ctl-test");
  EXPECT_EQ(hubSide.header("authorization"), "Bearer k-1");
  EXPECT_EQ(hubSide.header("x-protocol-version"), "1.1");
  // The opening request names no cid, although the client has one once it is open.
  EXPECT_EQ(hubSide.header("x-service-cid"), std::nullopt);

  const Envelope env = c.envelope("order", "order.v.a.BTC-USD", R"({"order_id":"o-1"})");
  // The client fills in its own name as the source.
  EXPECT_EQ(env.Source, "ctl-test");
  ASSERT_TRUE(on(c.subscribe("order.v.a.BTC-USD.>")).has_value());
  ASSERT_TRUE(on(c.publish(env)).has_value());
  // tryPublish is a plain call and no coroutine, so it is sent to the io thread with call instead
  // of on.
  EXPECT_TRUE(io.call([&] { return c.tryPublish(env); }, kWait, "tryPublish"));
  EXPECT_EQ(hubSide.nextFrame(kWait), R"({"cmd":"sub","topic":"order.v.a.BTC-USD.\u003e"})");
  EXPECT_EQ(hubSide.nextFrame(kWait), encodePubFrame(env));
  EXPECT_EQ(hubSide.nextFrame(kWait), encodePubFrame(env));
}

TEST_F(SandboxctlHubClient, ReadsEnvelopesAsTheyCameAndWaitsUntilTheDeadline) {
  HubClient& c = make(options(hub.url()));
  ASSERT_TRUE(on(c.open()).has_value());
  auto hubSide = connection(0);
  const std::string text = encoded(envelope("simsvc", "ticker", "market.v.X.ticker", "{}"));
  ASSERT_TRUE(hubSide.send("not an envelope"));
  ASSERT_TRUE(hubSide.send(text));

  // The text that is no envelope was sent first, yet the first result is the ticker: with decoding
  // on, such messages are passed over without an error.
  const auto first = on(c.next(std::chrono::steady_clock::now() + kWait));
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->text, text);
  EXPECT_EQ((*first)->env.Topic, "market.v.X.ticker");
  EXPECT_EQ((*first)->env.Source, "simsvc");

  // Two layers: a deadline that passes is a success holding an empty optional, while a failed
  // connection would be an error in the outer expected.
  const auto none = on(c.next(std::chrono::steady_clock::now() + 50ms));
  ASSERT_TRUE(none.has_value()) << none.error().text;
  EXPECT_FALSE(none->has_value());
}

TEST_F(SandboxctlHubClient, WithoutDecodingHandsOverEveryMessageAsItsText) {
  HubClientOptions o = options(hub.url());
  o.decodeInbound = false;
  HubClient& c = make(std::move(o));
  ASSERT_TRUE(on(c.open()).has_value());
  auto hubSide = connection(0);
  const std::string text = encoded(envelope("simsvc", "ticker", "market.v.X.ticker", "{}"));
  // With decoding off both messages arrive as raw text, and env stays a default Envelope even for
  // the one that would have decoded.
  for (const std::string& sent : {std::string("not an envelope"), text}) {
    ASSERT_TRUE(hubSide.send(sent));
    const auto got = on(c.next(std::chrono::steady_clock::now() + kWait));
    ASSERT_TRUE(got.has_value()) << got.error().text;
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->text, sent);
    EXPECT_EQ((*got)->env, Envelope{});
  }
}

TEST_F(SandboxctlHubClient, AnEndedConnectionFailsWhatFollowsItsLastEnvelope) {
  HubClient& c = make(options(hub.url()));
  ASSERT_TRUE(on(c.open()).has_value());
  auto hubSide = connection(0);
  ASSERT_TRUE(hubSide.send(encoded(envelope("simsvc", "account", "account.v.a", "{}"))));
  // Dropped right after the send, so the envelope may still be unread when the connection ends; it
  // must be delivered before the error is.
  hubSide.drop();

  const auto last = on(c.next());
  ASSERT_TRUE(last.has_value()) << last.error().text;
  ASSERT_TRUE(last->has_value());
  EXPECT_EQ((*last)->env.Topic, "account.v.a");
  const auto ended = on(c.next());
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(ended.error().text.starts_with("hub connection ended: read: ")) << ended.error().text;
  const auto published = on(c.publish(c.envelope("order", "order.v.a", "{}")));
  ASSERT_FALSE(published.has_value());
  // Later calls repeat the reason the connection ended with, so the first cause is not lost.
  EXPECT_EQ(published.error().text, ended.error().text);
  EXPECT_FALSE(
      io.call([&] { return c.tryPublish(c.envelope("order", "t", "{}")); }, kWait, "tryPublish"));
}

TEST_F(SandboxctlHubClient, OpeningFailuresNameTheirStep) {
  // The hub's two answers are used up in order by the first two cases below. The other two never
  // reach it, so reordering the table would break the match.
  hub.script(FakeHub::Answer::refuse(409, "taken\n"));
  hub.script(FakeHub::Answer::acceptSilently());
  const std::string closedPort = std::to_string(test::freePort());
  struct Case {
    std::string url;
    std::string want;  // the error's beginning
  };
  const Case cases[] = {
      {hub.url(), "websocket: bad handshake (HTTP 409)"},
      {hub.url(), "handshake: "},
      {"ws://127.0.0.1:" + closedPort + "/ws",
       "connect 127.0.0.1:" + closedPort + ": Connection refused"},
      {"http://127.0.0.1/ws", "the scheme must be ws or wss, got \"http\""},
  };
  for (const Case& c : cases) {
    HubClientOptions o = options(c.url);
    // Keeps the silent hub case short, since there only this limit ends the wait.
    o.handshakeLimit = 200ms;
    const auto opened = on(make(std::move(o)).open());
    ASSERT_FALSE(opened.has_value()) << c.url;
    EXPECT_TRUE(opened.error().text.starts_with(c.want)) << opened.error().text;
  }
}

TEST_F(SandboxctlHubClient, CancellingTheRunEndsTheWaitAndTheConnection) {
  HubClient& c = make(options(hub.url()));
  ASSERT_TRUE(on(c.open()).has_value());
  auto hubSide = connection(0);
  // Started through a future because on would block the test thread, which is needed to cancel the
  // run. next has no deadline here, so nothing but the cancel can end it.
  auto waiting = asio::co_spawn(io.io(), c.next(), asio::use_future);
  run.cancel();
  // A bounded wait first, as get alone would hang if the cancel went unnoticed.
  ASSERT_EQ(waiting.wait_for(kWait), std::future_status::ready);
  const auto result = waiting.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "cancelled");
  EXPECT_TRUE(hubSide.waitClosed(kWait));
}

}  // namespace
}  // namespace sandbox::ctl
