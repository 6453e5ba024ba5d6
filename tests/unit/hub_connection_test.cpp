#include "hub/hub_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "protocol/order_payload.h"
#include "support/connect_proxy.h"
#include "support/envelope_text.h"
#include "support/fake_hub.h"
#include "support/io_thread.h"
#include "support/order_view.h"
#include "support/scoped_env.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeHub;
using test::OrderView;
using test::viewOrder;

constexpr auto kWait = 10s;

using test::encoded;

// The delay that a "reconnecting in Nms" line names, or -1.
int reconnectDelayMs(const std::string& line) {
  const std::string_view marker = " — reconnecting in ";
  const std::size_t at = line.rfind(marker);
  if (at == std::string::npos || !line.ends_with("ms")) return -1;
  return std::stoi(line.substr(at + marker.size()));
}

std::string withoutDelay(const std::string& line) {
  return line.substr(0, line.rfind(" — reconnecting in "));
}

Envelope order(std::string topic, std::string accountID, std::string type = "order") {
  OrderPayload payload{.OrderID = "o-" + topic, .AccountID = std::move(accountID)};
  return envelope("client", std::move(type), std::move(topic), *encodeOrderPayload(payload));
}

// A hub connection on a private io thread, connecting to a fake hub until the test ends.
class ConnTest : public ::testing::Test {
 protected:
  ConnTest() {
    cfg.Name = "simsvc";
    cfg.Venue = "simv";
    cfg.LumoraWSURL = hub.url();
    cfg.ReconnectBaseMs = 20;
    cfg.ReconnectMaxMs = 40;
  }

  ~ConnTest() override {
    run.cancel();
    if (loop.valid()) {
      EXPECT_EQ(loop.wait_for(kWait), std::future_status::ready);
    }
    io.stop();
  }

  void start() { loop = asio::co_spawn(io.io(), conn->reconnectLoop(run, cfg), asio::use_future); }

  void queue(Envelope env) {
    io.call([&] { return conn->send.tryPush(std::move(env)); }, kWait, "queue");
  }

  // Everything waiting on a queue, taken on the io thread.
  template <typename T>
  std::vector<T> drain(BoundedQueue<T>& q) {
    return io.call(
        [&] {
          std::vector<T> items;
          for (T e; q.tryPop(e);) items.push_back(std::move(e));
          return items;
        },
        kWait, "drain");
  }

  FakeHub::Connection connection(std::size_t index) {
    auto c = hub.waitForConnection(index, kWait);
    if (!c) throw std::runtime_error("no connection " + std::to_string(index));
    return *c;
  }

  // Reads the three subscriptions of a connection.
  std::vector<std::string> subscriptions(FakeHub::Connection& c) {
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(c.nextFrame(kWait).value_or("<none>"));
    return frames;
  }

  FakeHub hub;
  test::IoThread io;
  Config cfg;
  RunContext run{io.io()};
  // The backoff's jitter comes from this seed; a second source of the same seed foretells it.
  static constexpr std::uint64_t kSeed = 17;
  RandomSource random{kSeed};
  std::unique_ptr<sandboxConn> conn = newSandboxConn(io.io().get_executor(), random);
  std::future<void> loop;
};

TEST_F(ConnTest, SubscribesThenSendsWhatWasQueuedOldestFirst) {
  for (const char* topic : {"market.simv.X.ticker", "order.simv.a.open", "account.simv.a"}) {
    queue(envelope("simsvc", "ticker", topic, "{}"));
  }
  // More than one batch of frames sent together.
  for (int i = 0; i < 150; ++i)
    queue(envelope("simsvc", "order", "order.simv.n" + std::to_string(i), "{}"));
  start();
  auto c = connection(0);
  EXPECT_EQ(subscriptions(c), (std::vector<std::string>{
                                  R"({"cmd":"sub","topic":"order.simv.\u003e"})",
                                  R"({"cmd":"sub","topic":"changes.simv.\u003e"})",
                                  R"({"cmd":"sub","topic":"expiry.simv.\u003e"})",
                              }));
  for (const char* topic : {"market.simv.X.ticker", "order.simv.a.open", "account.simv.a"}) {
    const auto frame = c.nextFrame(kWait);
    ASSERT_TRUE(frame.has_value()) << topic;
    EXPECT_TRUE(frame->starts_with(R"({"cmd":"pub","body":{"id":")")) << *frame;
    EXPECT_NE(frame->find(std::string(R"("topic":")") + topic + "\""), std::string::npos) << *frame;
  }
  for (int i = 0; i < 150; ++i) {
    const auto frame = c.nextFrame(kWait);
    ASSERT_TRUE(frame.has_value()) << i;
    EXPECT_NE(frame->find(R"("topic":"order.simv.n)" + std::to_string(i) + "\""), std::string::npos)
        << *frame;
  }
}

TEST_F(ConnTest, EveryFrameWaitsForBeforeSendAndNoneGoesOutOnceItRefuses) {
  // As the service does when what a frame may announce cannot be kept: refuse and stop the run.
  int asked = 0;
  conn->beforeSend = [&] {
    if (++asked <= 2) return true;
    run.fail();
    return false;
  };
  start();
  auto c = connection(0);
  subscriptions(c);
  for (int i = 0; i < 3; ++i) {
    queue(envelope("simsvc", "order", "order.simv.n" + std::to_string(i), "{}"));
    const auto frame = c.nextFrame(i < 2 ? kWait : 300ms);
    EXPECT_EQ(frame.has_value(), i < 2) << i;
  }
  ASSERT_EQ(loop.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(io.call([&] { return asked; }, kWait, "asked"), 3);
  // The refused envelope is back in the queue, not lost, behind those written that the hub's
  // side had not yet acknowledged.
  const auto left = drain(conn->send);
  ASSERT_FALSE(left.empty());
  EXPECT_LE(left.size(), 3u);
  EXPECT_EQ(left.back().Topic, "order.simv.n2");
}

TEST_F(ConnTest, OpeningHeadersCarryTheLastCid) {
  cfg.LumoraAPIKey = "k-1";
  hub.script(FakeHub::Answer::acceptWithCid("c-1"));
  hub.script(FakeHub::Answer::accept(encoded(envelope("hub", "hello", "", "null"))));
  hub.script(FakeHub::Answer::accept(encoded(order("order.simv.x", ""))));
  hub.script(FakeHub::Answer::acceptWithCid(""));
  hub.script(FakeHub::Answer::acceptWithCid("c-5"));
  start();
  const std::optional<std::string> wantCid[] = {std::nullopt, "c-1", "c-1", "c-1", std::nullopt};
  for (std::size_t i = 0; i < std::size(wantCid); ++i) {
    auto c = connection(i);
    EXPECT_EQ(c.header("authorization"), "Bearer k-1");
    EXPECT_EQ(c.header("x-service-name"), "simsvc");
    EXPECT_EQ(c.header("x-protocol-version"), "1.1");
    EXPECT_EQ(c.header("x-service-cid"), wantCid[i]) << "connection " << i;
    EXPECT_EQ(c.target(), "/ws");
    ASSERT_EQ(subscriptions(c).size(), 3u);
    c.drop();
  }
  EXPECT_EQ(io.call([&] { return conn->currentCid; }, kWait, "cid"), "c-5");
}

TEST_F(ConnTest, RefusalsAndASilentHub) {
  test::StderrCapture log;
  hub.script(FakeHub::Answer::refuse(409));
  hub.script(FakeHub::Answer::refuse(400));
  hub.script(FakeHub::Answer::refuse(403));
  hub.script(FakeHub::Answer::acceptSilently());
  conn->limits.handshake = 300ms;
  start();
  auto silent = connection(3);
  // Nothing is subscribed before the handshake reply, and the link gives up on it.
  EXPECT_FALSE(silent.nextFrame(7s).has_value());
  connection(4);
  const auto rejected = [](int status) {
    return "sandbox: REJECTED (" + std::to_string(status) +
           "): dial refused for service \"simsvc\" — check for a duplicate process or a "
           "misconfigured name; will keep retrying";
  };
  const auto lines = log.messages();
  ASSERT_GE(lines.size(), 6u) << log.text();
  EXPECT_EQ(lines[0], rejected(409));
  EXPECT_EQ(withoutDelay(lines[1]), "sandbox: dial: websocket: bad handshake (HTTP 409)");
  EXPECT_EQ(lines[2], rejected(400));
  EXPECT_EQ(withoutDelay(lines[3]), "sandbox: dial: websocket: bad handshake (HTTP 400)");
  EXPECT_EQ(withoutDelay(lines[4]), "sandbox: dial: websocket: bad handshake (HTTP 403)");
  EXPECT_TRUE(lines[5].starts_with("sandbox: handshake: ")) << lines[5];
  // Each line names the wait that follows it: the backoff of 20, then 40 ms, with its jitter.
  RandomSource jitter(kSeed);
  const std::pair<std::size_t, double> delays[] = {{1, 20}, {3, 40}, {4, 40}, {5, 40}};
  for (const auto& [line, backoff] : delays) {
    const int want = static_cast<int>((0.9 + 0.2 * jitter.uniform()) * backoff);
    EXPECT_EQ(reconnectDelayMs(lines[line]), want) << lines[line];
  }
}

TEST_F(ConnTest, DispatchesByTypeWithoutWaiting) {
  OrderQueue a(io.io().get_executor(), kOrderQueueCapacity);
  OrderQueue b(io.io().get_executor(), kOrderQueueCapacity);
  conn->addAccountRoute("a", a);
  conn->addAccountRoute("b", b);
  // The first message is the handshake reply whatever it holds: this order is never routed.
  hub.script(FakeHub::Answer::accept(encoded(order("order.simv.first", "a"))));
  start();
  auto c = connection(0);
  ASSERT_EQ(subscriptions(c).size(), 3u);
  Envelope stringTs = order("order.simv.bad-ts", "a");
  std::string badTs = encoded(stringTs);
  badTs.replace(badTs.find("\"ts\":") + 5, 0, "\"");
  badTs.replace(badTs.find(",\"source\""), 0, "\"");
  ASSERT_TRUE(c.send(badTs));
  ASSERT_TRUE(c.send("not json"));
  ASSERT_TRUE(c.send("[1,2]"));
  // The service's own update, echoed back by the hub, is not an order command.
  Envelope echo = order("order.simv.o-6.filled", "a");
  echo.Source = cfg.Name;
  ASSERT_TRUE(c.send(encoded(echo)));
  // Nor is an order whose payload cannot be read.
  Envelope unreadable = order("order.simv.o-9", "a");
  unreadable.Payload = R"({"account_id":"a","qty":"bad"})";
  ASSERT_TRUE(c.send(encoded(unreadable)));
  ASSERT_TRUE(c.send(encoded(order("expiry.simv.o-7", "a"))));
  ASSERT_TRUE(c.send(encoded(order("expiry.simv.o-8", "a", "expiry"))));
  for (int i = 0; i < 33; ++i) {
    ASSERT_TRUE(c.send(encoded(
        envelope("platform", "changes", "changes.simv.r" + std::to_string(i), R"({"data":{}})"))));
  }
  // Spaced out as another client may send it: the size counted is the payload's compact text.
  const Envelope last = order("order.simv.last", "b");
  std::string spaced = encoded(last);
  spaced.replace(spaced.find("\"payload\":{") + 11, 0, "  ");
  ASSERT_TRUE(c.send(spaced));
  std::vector<OrderCommand> toB;
  for (int i = 0; i < 500 && toB.empty(); ++i) {
    toB = drain(b);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(toB.size(), 1u);
  EXPECT_EQ(toB[0].topic, "order.simv.last");
  EXPECT_EQ(toB[0].payload.OrderID, "o-order.simv.last");
  EXPECT_EQ(toB[0].bytes, last.Topic.size() + last.Payload.size());
  const auto toA = drain(a);
  ASSERT_EQ(toA.size(), 1u);
  EXPECT_EQ(toA[0].topic, "expiry.simv.o-7");
  const auto changes = drain(conn->changesCh);
  ASSERT_EQ(changes.size(), kChangesCapacity);
  EXPECT_EQ(changes.front().Topic, "changes.simv.r0");
  EXPECT_EQ(changes.front().Payload, R"({"data":{}})");
  EXPECT_EQ(changes.back().Topic, "changes.simv.r31");
}

TEST_F(ConnTest, AnUpdateMadeWhileTheHubIsAwayIsSentAfterReconnecting) {
  test::StderrCapture log;
  cfg.ReconnectBaseMs = 300;
  start();
  auto first = connection(0);
  ASSERT_EQ(subscriptions(first).size(), 3u);
  first.drop();
  bool noticed = false;
  for (int i = 0; i < 500 && !noticed; ++i) {
    noticed = log.text().find(" — reconnecting in ") != std::string::npos;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(noticed) << log.text();
  queue(envelope("simsvc", "order", "order.simv.o-1.filled", "{}"));
  auto second = connection(1);
  ASSERT_EQ(subscriptions(second).back(), R"({"cmd":"sub","topic":"expiry.simv.\u003e"})");
  const auto frame = second.nextFrame(kWait);
  ASSERT_TRUE(frame.has_value()) << log.text();
  EXPECT_NE(frame->find("order.simv.o-1.filled"), std::string::npos) << *frame;
  EXPECT_EQ(log.text().find("sandbox: write:"), std::string::npos) << log.text();
}

TEST_F(ConnTest, DialsThroughTheProxyOfTheEnvironment) {
  test::ConnectProxy proxy(hub.port());
  const test::ScopedEnv http("HTTP_PROXY",
                             "http://al:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
  const test::ScopedEnv none("NO_PROXY", std::nullopt);
  const test::ScopedEnv noneLower("no_proxy", std::nullopt);
  // Any name: the proxy resolves nothing and tunnels to the fake hub.
  cfg.LumoraWSURL = "ws://hub.invalid:" + std::to_string(hub.port()) + "/ws";
  start();
  auto c = connection(0);
  EXPECT_EQ(c.header("host"), "hub.invalid:" + std::to_string(hub.port()));
  ASSERT_EQ(subscriptions(c).back(), R"({"cmd":"sub","topic":"expiry.simv.\u003e"})");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("CONNECT hub.invalid:" + std::to_string(hub.port()) +
                                      " HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_NE(requests[0].find("Proxy-Authorization: Basic YWw6czNjcmV0\r\n"), std::string::npos)
      << requests[0];
}

struct RouteCase {
  std::vector<std::string> accounts;
  std::string payload;
  std::string want;  // the account whose queue gets it, or "-" for none
};

TEST(RouteOrder, PicksTheAccountQueueOrTheFallback) {
  const RouteCase cases[] = {
      {{"a", "b"}, R"({"account_id":"b"})", "b"},
      {{"a", "b"}, R"({"account_id":"c"})", "-"},
      {{"a", "b"}, R"({"order_id":"x"})", "-"},
      {{""}, R"({"account_id":"zzz"})", ""},
      // A payload that cannot be read goes nowhere: no intake could apply it.
      {{""}, R"({"account_id":"zzz","qty":"bad"})", "-"},
      {{""}, "[]", "-"},
      {{"a", ""}, R"({"account_id":"a"})", "a"},
      {{"a", ""}, R"({"account_id":"q"})", ""},
      {{"a", "b"}, "[]", "-"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    RandomSource random;
    sandboxConn link(io.get_executor(), random);
    std::map<std::string, std::unique_ptr<OrderQueue>> queues;
    for (const auto& id : c.accounts) {
      queues[id] = std::make_unique<OrderQueue>(io.get_executor(), kOrderQueueCapacity);
      link.addAccountRoute(id, *queues[id]);
    }
    // Queues with room never answer at once.
    EXPECT_FALSE(link.routeOrder(envelope("client", "order", "order.v.x", c.payload), "venue"));
    for (auto& [id, q] : queues) {
      OrderCommand taken;
      const bool got = q->tryPop(taken);
      EXPECT_EQ(got, id == c.want) << c.payload << " account " << id;
      // The size counts what came: the topic and the payload's text.
      if (got) {
        EXPECT_EQ(taken.bytes, std::string("order.v.x").size() + c.payload.size());
      }
    }
  }
}

// A link with one account, "a", and the log of what it routes.
struct OneAccountLink {
  OneAccountLink() { link.addAccountRoute("a", a); }
  asio::io_context io;
  RandomSource random;
  sandboxConn link{io.get_executor(), random};
  OrderQueue a{io.get_executor(), kOrderQueueCapacity};
  const test::StderrCapture log;
};

TEST(RouteOrder, WhatGoesNowhereIsLoggedOncePerAccountSourceAndFault) {
  OneAccountLink one;
  sandboxConn& link = one.link;
  const test::StderrCapture& log = one.log;
  const auto route = [&](std::string source, std::string topic, std::string payload) {
    EXPECT_FALSE(link.routeOrder(envelope(source, "order", topic, payload), "venue"));
  };
  for (int i = 0; i < 2; ++i) {
    route("platform", "order.v.zed.1", R"({"order_id":"1","account_id":"zed","status":"new"})");
    route("platform", "order.v.zed.1.cancel", R"({"order_id":"1","account_id":"zed"})");
    route("twin", "order.v.a.1.filled", R"({"order_id":"1","account_id":"a","status":"filled"})");
    route("twin", "order.v.zed.1.filled",
          R"({"order_id":"1","account_id":"zed","status":"filled"})");
    route("platform", "order.v.a.2", R"({"account_id":"a","qty":"0.5","status":"new"})");
    route("platform", "order.v.a.3", R"({"account_id":"a","qty":"1","status":"new"})");
  }
  // A command without a status asks nothing and names no service.
  route("platform", "order.v.a.4", R"({"account_id":"a"})");
  const std::vector<std::string> want = {
      R"(sandbox: orders for account "zed" are dropped: the service does not simulate it (see `accounts:` in the configuration))",
      R"(sandbox: WARNING: "twin" also answers this venue's orders (order.v.a.1.filled): two services on one venue execute every order twice; give each its own venue)",
      "sandbox: order on order.v.a.2 dropped: its payload cannot be read: qty: want number, got "
      "string (logged once per kind of fault)",
  };
  EXPECT_EQ(log.messages(), want);
}

TEST(RouteOrder, TheLogNamesAHundredUnknownAccountsThenStops) {
  OneAccountLink one;
  sandboxConn& link = one.link;
  const test::StderrCapture& log = one.log;
  for (int i = 0; i < 150; ++i) {
    const std::string id = "x" + std::to_string(i);
    link.routeOrder(
        envelope("p", "order", "order.v." + id, R"({"account_id":")" + id + R"(","status":"new"})"),
        "venue");
  }
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_TRUE(lines[99].starts_with(R"(sandbox: orders for account "x99" are dropped)"));
  EXPECT_EQ(lines[100],
            "sandbox: orders for further unknown accounts are dropped without a log line");
}

TEST(RouteOrder, ACommandThatFindsTheAccountQueueFullIsAnsweredThatTheAccountIsBusy) {
  asio::io_context io;
  RandomSource random;
  sandboxConn link(io.get_executor(), random);
  // Room for 256 commands, or for 64 KiB of them.
  OrderQueue q(io.get_executor(), kOrderQueueCapacity, 64 * 1024);
  link.addAccountRoute("a", q);
  const auto order = [](int i, std::string_view status, std::string_view meta = "{}") {
    return R"({"order_id":"o-)" + std::to_string(i) + R"(","account_id":"a","status":")" +
           std::string(status) + R"(","meta":)" + std::string(meta) + "}";
  };
  for (int i = 0; i < 256; ++i) {
    ASSERT_FALSE(link.routeOrder(
        envelope("c", "order", "order.v.a." + std::to_string(i), order(i, "new")), "venue"));
  }
  struct Case {
    std::string topic;
    std::string payload;
    std::string answerTopic;  // empty: no answer
    std::string action;
  };
  const Case cases[] = {
      {"order.v.a.300", order(300, "new"), "order.v.a.300.exception", "place"},
      {"order.v.a.7.cancel", order(7, "cancel"), "order.v.a.7.exception", "cancel"},
      {"order.v.a.7.reprice", order(7, "new"), "order.v.a.7.exception", "reprice"},
      {"expiry.v.a.7", order(7, "expired"), "order.v.a.7.exception", "expiry"},
      // Another service's update asks nothing, and gets nothing.
      {"order.v.a.8", order(8, "open"), "", ""},
  };
  for (const auto& c : cases) {
    const auto answer = link.routeOrder(envelope("c", "order", c.topic, c.payload), "venue");
    if (c.answerTopic.empty()) {
      EXPECT_FALSE(answer) << c.topic;
      continue;
    }
    ASSERT_TRUE(answer) << c.topic;
    EXPECT_EQ(answer->Topic, c.answerTopic);
    EXPECT_EQ(answer->Source, "venue");
    const OrderView view = viewOrder(answer->Payload);
    EXPECT_EQ(view.status, "exception");
    EXPECT_EQ(view.meta.at("message"), "account is busy");
    EXPECT_EQ(view.meta.at("action"), c.action);
  }
  std::size_t queued = 0;
  for (OrderCommand e; q.tryPop(e);) ++queued;
  EXPECT_EQ(queued, 256u);

  // The queue's size in bytes bounds it too: a 40 KB command waits, a second finds no room.
  const std::string bulky = order(1, "new", R"({"note":")" + std::string(40000, 'x') + R"("})");
  EXPECT_FALSE(link.routeOrder(envelope("c", "order", "order.v.a.1", bulky), "venue"));
  EXPECT_TRUE(link.routeOrder(envelope("c", "order", "order.v.a.2", bulky), "venue"));
  EXPECT_FALSE(link.routeOrder(envelope("c", "order", "order.v.a.3", order(3, "new")), "venue"));
}

}  // namespace
}  // namespace sandbox
