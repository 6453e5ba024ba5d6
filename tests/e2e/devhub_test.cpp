/*
 * Runs the devhub binary as a child process and checks its publish/subscribe behaviour over real
 * WebSocket connections, along with its HTTP routes, counters, log lines and shutdown. Each test
 * starts its own hub, so subscriptions, names and counters do not carry over between tests.
 * Clients send subscriptions and publications, and the hub passes a publication's body on to the
 * connections whose patterns match its topic. That something was not delivered is mostly shown
 * without a timed wait: a marker is published afterwards and has to be the subscriber's very next
 * message.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "protocol/envelope.h"
#include "support/devhub_process.h"
#include "support/http_request.h"
#include "support/hub_client.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::DevhubProcess;
using test::HubClient;

constexpr auto kWait = 5s;

Envelope testEnvelope(std::string topic, std::string payload = R"({"n":1})") {
  return envelope("test", "order", std::move(topic), std::move(payload));
}

// A text that does not decode is recorded as a failure and gives an empty envelope, so the caller
// can go on to its own comparison.
Envelope decoded(const std::string& text) {
  simdjson::dom::parser parser;
  auto env = decodeEnvelope(text, parser);
  EXPECT_TRUE(env) << text;
  return env.value_or(Envelope{});
}

// Publishes a marker on a topic that only the given subscriber listens to and expects it as
// the subscriber's next message: everything published before it has been delivered by then.
void expectNextIsMarker(HubClient& publisher, HubClient& subscriber, const std::string& topic) {
  // The payload differs from testEnvelope's default, so a stray ordinary message is not taken for
  // the marker.
  const Envelope marker = testEnvelope(topic, R"({"marker":true})");
  publisher.publish(marker);
  const auto got = subscriber.next(kWait);
  ASSERT_TRUE(got) << "no marker on " << topic;
  EXPECT_EQ(decoded(*got), marker);
}

TEST(Devhub, HandshakeReplyCarriesAFreshCidPerConnection) {
  DevhubProcess hub(DEVHUB_BINARY);
  HubClient a(hub.port(), {{"X-Service-Name", "alpha"}});
  HubClient b(hub.port());
  const Envelope replyA = decoded(a.handshake());
  const Envelope replyB = decoded(b.handshake());
  // Fatal, because the lines below dereference Ack.
  ASSERT_TRUE(replyA.Ack);
  ASSERT_TRUE(replyB.Ack);
  EXPECT_EQ(replyA.Ack->Status, "ok");
  // The hub hands out the connection id in the Reason field of its "ok" reply.
  EXPECT_EQ(replyA.Ack->Reason, a.cid());
  EXPECT_EQ(replyB.Ack->Reason, b.cid());
  EXPECT_FALSE(a.cid().empty());
  EXPECT_FALSE(b.cid().empty());
  EXPECT_NE(a.cid(), b.cid());
  EXPECT_TRUE(
      hub.process().waitForLine("devhub: connected cid=" + a.cid() + " name=\"alpha\"", kWait));
  // The disconnect line still has to carry the name, so the hub must keep it until the connection
  // is gone.
  a.close();
  EXPECT_TRUE(
      hub.process().waitForLine("devhub: disconnected cid=" + a.cid() + " name=\"alpha\"", kWait));
}

TEST(Devhub, DeliversToMatchingSubscribersOnly) {
  const struct {
    std::string pattern;
    std::string topic;
    bool delivered;
  } cases[] = {
      {"order.sandbox.>", "order.sandbox.o-1", true},
      {"order.sandbox.>", "order.sandbox.o-1.cancel", true},
      {"order.sandbox.>", "order.sandbox", false},
      {"order.sandbox.>", "order.other.o-1", false},
      {"market.*.BTC-USD.ticker", "market.sandbox.BTC-USD.ticker", true},
      {"market.*.BTC-USD.ticker", "market.sandbox.ETH-USD.ticker", false},
      {"market.*.BTC-USD.ticker", "market.a.b.BTC-USD.ticker", false},
      {"account.sandbox.a-1", "account.sandbox.a-1", true},
      {"account.sandbox.a-1", "account.sandbox.a-2", false},
  };
  DevhubProcess hub(DEVHUB_BINARY);
  HubClient publisher(hub.port());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.pattern + " <- " + c.topic);
    // A new subscriber per case, so that a pattern from an earlier case cannot match this topic.
    HubClient subscriber(hub.port());
    const std::string markerTopic = "marker." + std::to_string(i);
    subscriber.subscribe(c.pattern);
    subscriber.subscribe(markerTopic);
    const Envelope sent = testEnvelope(c.topic);
    publisher.publish(sent);
    if (c.delivered) {
      const auto got = subscriber.next(kWait);
      ASSERT_TRUE(got);
      EXPECT_EQ(decoded(*got), sent);
    }
    // Runs for both outcomes: it catches a delivery that should not have happened and a second
    // copy of one that should.
    expectNextIsMarker(publisher, subscriber, markerTopic);
  }
  // The publisher has no subscriptions, so none of its own messages may have come back to it.
  EXPECT_EQ(publisher.next(0ms), std::nullopt);
}

TEST(Devhub, DeliversOnceToEachSubscriberThePublisherIncluded) {
  DevhubProcess hub(DEVHUB_BINARY);
  HubClient a(hub.port());
  HubClient b(hub.port());
  a.subscribe("order.>");
  // All three subscriptions of b match "order.sandbox.o-1", one of them being a repeat, and b must
  // still get a single copy.
  b.subscribe("order.>");
  b.subscribe("order.*.*");
  b.subscribe("order.>");
  a.subscribe("marker.a");
  b.subscribe("marker.b");
  const Envelope sent = testEnvelope("order.sandbox.o-1");
  a.publish(sent);
  for (HubClient* client : {&a, &b}) {
    const auto got = client->next(kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(decoded(*got), sent);
  }
  // A duplicate delivery would arrive ahead of the marker and fail here.
  expectNextIsMarker(a, a, "marker.a");
  expectNextIsMarker(a, b, "marker.b");
}

TEST(Devhub, DeliversABurstWholeAndInOrder) {
  DevhubProcess hub(DEVHUB_BINARY);
  HubClient publisher(hub.port());
  HubClient subscriber(hub.port());
  subscriber.subscribe("market.>");
  std::vector<Envelope> sent;
  // Every hundredth message, starting with the first, has 70000 filler bytes and the others have i
  // % 200, so message 150 has 150. The 30 large ones alone make about 2.1 MB, all published before
  // the test takes the first message.
  for (int i = 0; i < 3000; ++i) {
    // Sizes around the WebSocket length-encoding steps (126 and 65536 bytes).
    const std::string filler(i % 100 == 0 ? 70000 : static_cast<std::size_t>(i % 200), 'x');
    sent.push_back(testEnvelope("market.sandbox.BTC-USD.trade",
                                R"({"i":)" + std::to_string(i) + R"(,"f":")" + filler + "\"}"));
    publisher.publish(sent.back());
  }
  // The index in each payload makes the messages distinct, so a lost, repeated or swapped one
  // shows. The assertions are fatal because after one loss the later comparisons would fail as
  // well.
  for (const Envelope& want : sent) {
    const auto got = subscriber.next(kWait);
    ASSERT_TRUE(got);
    ASSERT_EQ(decoded(*got), want);
  }
}

TEST(Devhub, ForwardsABodyAsItWasWritten) {
  // The body reaches the subscriber byte for byte, wherever it stands in the frame and however
  // it is spaced, escaped or nested; the last member named "body" (in any case) that is not
  // null is the one forwarded.
  const struct {
    std::string frame;
    std::string forwarded;
  } cases[] = {
      {R"({"cmd":"pub","body":{"topic":"t.a","n":1}})", R"({"topic":"t.a","n":1})"},
      {R"({"cmd":"pub","body":{"topic":"t.a","s":"caf\u00e9 \"}{][\" \\","x":1.50,"y":1E2,"z":-0}})",
       R"({"topic":"t.a","s":"caf\u00e9 \"}{][\" \\","x":1.50,"y":1E2,"z":-0})"},
      {"{ \"cmd\" : \"pub\" ,\n \"body\" :\t{ \"topic\" : \"t.a\" , \"p\" : [ 1 , { } ] }\r\n }\n",
       "{ \"topic\" : \"t.a\" , \"p\" : [ 1 , { } ] }"},
      {R"({"body":{"topic":"t.a","q":"}"},"cmd":"pub","z":[{"a":"]\""},[]]})",
       R"({"topic":"t.a","q":"}"})"},
      {R"({"cmd":"pub","body":{"topic":"t.a","s":"ünï ✓ 😀 \ud83d\ude00"}})",
       R"({"topic":"t.a","s":"ünï ✓ 😀 \ud83d\ude00"})"},
      {R"({"cmd":"pub","BODY":{"topic":"t.a","n":1},"Body":{"topic":"t.a","n":2}})",
       R"({"topic":"t.a","n":2})"},
      {R"({"cmd":"pub","body":{"topic":"t.a","n":3},"body":null})", R"({"topic":"t.a","n":3})"},
      {R"({"cmd":"pub","b\u006fdy":{"topic":"t.a","n":4},"x":true})", R"({"topic":"t.a","n":4})"},
  };
  DevhubProcess hub(DEVHUB_BINARY);
  HubClient publisher(hub.port());
  HubClient subscriber(hub.port());
  subscriber.subscribe("t.a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // Sent as raw text, since building the frame from an Envelope would lose the spacing and
    // escapes under test.
    publisher.sendText(c.frame);
    // A timeout gives no value, which is unequal to the expected text and so fails the case.
    EXPECT_EQ(subscriber.next(kWait), c.forwarded);
  }
}

TEST(Devhub, IgnoresFramesItCannotUseAndLogsThemWhenVerbose) {
  // Verbose is needed for the log lines that the rest of the test reads.
  DevhubProcess hub(DEVHUB_BINARY, {.verbose = true});
  HubClient client(hub.port());
  client.subscribe("order.>");
  // Paired by index with the messages in want below, so both lists have to keep the same order and
  // length.
  const std::vector<std::string> frames = {
      "not json",
      "[1,2]",
      R"({"cmd":"unsub","topic":"order.>"})",
      R"({"cmd":"pub","body":"order.x"})",
      R"({"cmd":"pub"})",
      R"({"cmd":"sub"})",
      R"({"cmd":"SUB","topic":"market.>"})",
      R"({"cmd":"pub","body":{"topic":5}})",
      R"({"cmd":"pub","body":{"topic":"order.x","n":01}})",
  };
  for (const std::string& frame : frames) client.sendText(frame);
  // A valid publication that nobody should get: the "SUB" frame above was not taken as a
  // subscription, as commands are case-sensitive.
  client.publishRaw(R"({"topic":"market.sandbox.BTC-USD.ticker","payload":{}})");
  // Also shows that "unsub" did not end the subscription to "order.>", and that the malformed
  // publication to "order.x" was not delivered.
  expectNextIsMarker(client, client, "order.sandbox.o-1");
  const std::vector<std::string> want = {
      "ignored frame: json: ",
      "ignored frame: want object, got array",
      "ignored frame: unknown command \"unsub\"",
      "ignored frame: body: want object, got string",
      "ignored frame: pub without a body",
      "ignored frame: sub without a topic",
      "ignored frame: unknown command \"SUB\"",
      "ignored frame: body: topic: want string, got integer",
      "ignored frame: json: ",
  };
  // The log arrives separately from the WebSocket messages. This line is logged after the frames
  // before it were handled, so the ignored ones can be collected once it is there.
  ASSERT_TRUE(hub.process().waitForLine("published \"order.sandbox.o-1\" to 1", kWait));
  std::vector<std::string> ignored;
  for (const std::string& line : hub.process().messages()) {
    const auto at = line.find("ignored frame: ");
    // Cuts off whatever stands before the message, so that only the reason is compared.
    if (at != std::string::npos) ignored.push_back(line.substr(at));
  }
  ASSERT_EQ(ignored.size(), want.size()) << hub.process().stderrText();
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Only the start is compared, which leaves the parser's wording after "json: " open.
    EXPECT_TRUE(ignored[i].starts_with(want[i])) << ignored[i] << " vs " << want[i];
  }
  EXPECT_TRUE(hub.process().waitForLine(" in: not json", kWait));
  EXPECT_TRUE(hub.process().waitForLine(" out: ", kWait));
}

// Tries to connect under the name until the hub accepts, for as long as the wait allows.
std::optional<std::string> connectWhenFree(std::uint16_t port, const std::string& name) {
  // Fifty tries 100 ms apart, about 5 s. Only a refusal is retried; any other exception ends the
  // test. The client closes when the function returns, so the caller gets the id of a connection
  // that has already been given up.
  for (int attempt = 0; attempt < 50; ++attempt) {
    try {
      HubClient client(port, {{"X-Service-Name", name}});
      return client.cid();
    } catch (const HubClient::Refused&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  return std::nullopt;
}

TEST(Devhub, RefusesASecondLiveConnectionWithTheSameName) {
  DevhubProcess hub(DEVHUB_BINARY);
  auto first = std::make_unique<HubClient>(hub.port(), Headers{{"X-Service-Name", "svc"}});
  try {
    HubClient second(hub.port(), {{"X-Service-Name", "svc"}});
    ADD_FAILURE() << "second connection accepted with cid " << second.cid();
  } catch (const HubClient::Refused& refused) {
    // The refusal is an HTTP reply to the handshake, so the second client never becomes a
    // WebSocket connection.
    EXPECT_EQ(refused.status(), 409);
    EXPECT_EQ(refused.body(), "service name \"svc\" is already connected\n");
  }
  EXPECT_TRUE(hub.process().waitForLine(
      "devhub: refused name=\"svc\": a live connection has that name", kWait));
  // Other names, and connections without a name, are not affected.
  HubClient other(hub.port(), {{"X-Service-Name", "svc-2"}});
  HubClient anonymous1(hub.port());
  HubClient anonymous2(hub.port());
  EXPECT_NE(anonymous1.cid(), anonymous2.cid());

  first->close();
  // The hub may notice the close a little later, so the name can still be refused for a moment.
  const auto cid = connectWhenFree(hub.port(), "svc");
  ASSERT_TRUE(cid);
  EXPECT_NE(*cid, first->cid());
}

TEST(Devhub, ServesRoutesOverHttp) {
  const test::TempDir dir;
  // The final newline is there on purpose: the file has to be served byte for byte, whereas a hub
  // without a file answers a bare "[]".
  const std::string routes = R"([{"route_id":"r-1","account_id":"a"}])"
                             "\n";
  DevhubProcess withFile(DEVHUB_BINARY, {.routesFile = dir.write("routes.json", routes)});
  DevhubProcess withoutFile(DEVHUB_BINARY);
  const struct {
    DevhubProcess* hub;
    std::string method;
    std::string target;
    int status;
    std::string contentType;
    std::string body;
  } cases[] = {
      {&withFile, "GET", "/routes", 200, "application/json", routes},
      {&withFile, "GET", "/routes?account=a", 200, "application/json", routes},
      {&withoutFile, "GET", "/routes", 200, "application/json", "[]"},
      {&withFile, "POST", "/routes", 405, "text/plain; charset=utf-8", "method not allowed\n"},
      {&withFile, "GET", "/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {&withFile, "GET", "/routes/x", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {&withoutFile, "GET", "/ws", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const test::HttpReply reply = test::httpRequest(c.hub->port(), c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers.at("content-type"), c.contentType);
    EXPECT_EQ(reply.body, c.body);
    // HTTP requires a 405 reply to name the methods that are allowed.
    if (c.status == 405) {
      EXPECT_EQ(reply.headers.at("allow"), "GET");
    }
  }
}

TEST(Devhub, CountsItsFramesInAndOut) {
  DevhubProcess hub(DEVHUB_BINARY);
  const auto stats = [&] { return test::httpRequest(hub.port(), "GET", "/stats"); };
  // Stats requests are plain HTTP and do not count as frames, so the counters start at zero and
  // this read leaves them there.
  EXPECT_EQ(stats().body, R"({"frames_in":0,"frames_out":0})");
  HubClient a(hub.port());
  HubClient b(hub.port());
  a.subscribe("order.>");
  b.subscribe("order.>");
  a.sendText("not json");
  a.publish(testEnvelope("order.sandbox.o-1"));
  // Both deliveries have to arrive before the counters are read, or frames_out could still be
  // short of 4.
  for (HubClient* client : {&a, &b}) ASSERT_TRUE(client->next(kWait));
  // In: two subscriptions, the frame it ignored and the publication. Out: the two handshake
  // replies and the publication to each.
  const test::HttpReply reply = stats();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.at("content-type"), "application/json");
  EXPECT_EQ(reply.body, R"({"frames_in":4,"frames_out":4})");
  EXPECT_EQ(test::httpRequest(hub.port(), "POST", "/stats").status, 405);
}

TEST(Devhub, StopsCleanlyOnSignals) {
  for (const int sig : {SIGINT, SIGTERM}) {
    // A new hub for each signal, since the process ends. The client stays connected, so the hub
    // has to stop with a live connection open.
    DevhubProcess hub(DEVHUB_BINARY);
    HubClient client(hub.port());
    hub.process().signal(sig);
    ASSERT_EQ(hub.process().wait(kWait), 0) << hub.process().stderrText();
    // The farewell has to be the last message, with nothing logged after it.
    EXPECT_EQ(hub.process().messages().back(), "devhub: stopped");
  }
}

}  // namespace
}  // namespace sandbox
