/*
 * Pins the text of envelopes and hub frames as they go over the wire, and the rules for reading
 * them back. The writing tests build an Envelope, by hand from minimal() or with envelope(), and
 * compare its encoded text with literal JSON, so a change in member order, spacing or escaping
 * fails them. The decoding tests go the other way and compare either the whole Envelope or the
 * whole error text. The remaining tests cover connection headers and the size limit of a message.
 */
#include "protocol/envelope.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <functional>
#include <string>

#include "protocol/envelope_id.h"
#include "support/envelope_text.h"

namespace sandbox {
namespace {

// Wall-clock time since the epoch in nanoseconds, the same unit and clock that TS is compared
// with.
std::int64_t nowNanoseconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

using test::encoded;

// Sets just the members that appear in every expected text and leaves the optional ones alone, so
// a case's own change explains the whole difference. Payload is raw JSON text: "1" is written as
// the number 1, without quotes.
Envelope minimal() {
  Envelope env;
  env.ID = "i";
  env.Type = "t";
  env.Version = "1.1";
  env.TS = 5;
  env.Source = "s";
  env.Topic = "x";
  env.Payload = "1";
  return env;
}

TEST(WireTest, BuiltEnvelopeWritesExactlyTheHeaderMembersAndPayload) {
  // An empty source is still written, as "source":"", unlike the optional members.
  for (const std::string source : {"sandbox", ""}) {
    // Reading the clock on both sides of the call gives the range in which TS must lie, since its
    // exact value cannot be known beforehand.
    const std::int64_t before = nowNanoseconds();
    const Envelope env = envelope(source, "ticker", "market.sandbox.BTC-USD.ticker", R"({"p":1})");
    const std::int64_t after = nowNanoseconds();

    EXPECT_EQ(env.ID.size(), 20u);
    EXPECT_GE(env.TS, before);
    EXPECT_LE(env.TS, after);
    EXPECT_EQ(encoded(env), R"({"id":")" + env.ID.str() +
                                R"(","type":"ticker","version":"1.1","ts":)" +
                                std::to_string(env.TS) + R"(,"source":")" + source +
                                R"(","topic":"market.sandbox.BTC-USD.ticker","payload":{"p":1}})");
  }
}

TEST(WireTest, BuiltEnvelopeIdTakesTheSecondOfItsTimestamp) {
  // An id made from a second clock reading would differ only when the second turned between the
  // two readings, which a single envelope would rarely show.
  for (int i = 0; i < 64; ++i) {
    const Envelope env = envelope("s", "t", "x", "1");
    // The division drops the fraction: 1,999,999,999 ns gives second 1. The counter passed as 0
    // below does not matter, because only the first 14 characters are compared.
    const auto second = static_cast<std::uint32_t>(env.TS / 1'000'000'000);
    // The first 14 characters hold the second and the fixed machine and process parts.
    EXPECT_EQ(env.ID.view().substr(0, 14),
              encodeEnvelopeId(envelopeIdBytes(second, 0)).substr(0, 14));
  }
}

TEST(WireTest, OptionalMembersAreWrittenOnlyWhenSet) {
  // The common start ends after ts because seq, when set, is written between ts and source.
  const std::string head = R"({"id":"i","type":"t","version":"1.1","ts":5,)";
  // The expected texts fix the order of the members as well as their presence. Clearing Payload
  // does not drop the member but writes null, and a negative TTL is written like any other set
  // value.
  const struct {
    std::function<void(Envelope&)> change;
    std::string json;
  } cases[] = {
      {[](Envelope&) {}, head + R"("source":"s","topic":"x","payload":1})"},
      {[](Envelope& e) { e.Payload.clear(); },
       head + R"("source":"s","topic":"x","payload":null})"},
      {[](Envelope& e) { e.Seq = 7; }, head + R"("seq":7,"source":"s","topic":"x","payload":1})"},
      {[](Envelope& e) { e.Durable = true; },
       head + R"("source":"s","topic":"x","durable":true,"payload":1})"},
      {[](Envelope& e) { e.Durable = true, e.TTL = 30; },
       head + R"("source":"s","topic":"x","durable":true,"ttl":30,"payload":1})"},
      {[](Envelope& e) { e.TTL = -1; }, head + R"("source":"s","topic":"x","ttl":-1,"payload":1})"},
      {[](Envelope& e) {
         // An empty shard key is left out, but a replayable that is set to false is written: it is
         // optional, so false and unset differ.
         e.Routing = RoutingMeta{"", false};
       },
       head + R"("source":"s","topic":"x","routing":{"replayable":false},"payload":1})"},
      {[](Envelope& e) {
         // With nullopt, replayable disappears. The next case leaves both unset and still gives
         // "routing":{}, so it is the presence of Routing that decides whether the member is
         // written.
         e.Routing = RoutingMeta{"k", std::nullopt};
       },
       head + R"("source":"s","topic":"x","routing":{"shard_key":"k"},"payload":1})"},
      {[](Envelope& e) { e.Routing = RoutingMeta{}; },
       head + R"("source":"s","topic":"x","routing":{},"payload":1})"},
      {[](Envelope& e) {
         // Keys come out in byte order, so "B" (0x42) precedes "a" (0x61) and "b" (0x62), whatever
         // the order here. The values are raw JSON, and an empty one becomes null.
         e.PersistentMeta = {{"b", "2"}, {"a", R"({"x":1})"}, {"B", ""}};
       },
       head + R"("source":"s","topic":"x","persistent_meta":{"B":null,"a":{"x":1},"b":2},)"
              R"("payload":1})"},
      {[](Envelope& e) {
         // An empty reason is left out; the next case shows that for_id and status are written
         // even when empty.
         e.Ack = AckMeta{"f", "ok", ""};
       },
       head + R"("source":"s","topic":"x","payload":1,"ack":{"for_id":"f","status":"ok"}})"},
      {[](Envelope& e) {
         e.Ack = AckMeta{"", "", "cid"};
       },
       head +
           R"("source":"s","topic":"x","payload":1,"ack":{"for_id":"","status":"","reason":"cid"}})"},
      {[](Envelope& e) {
         // Unlike persistent_meta, these values are plain strings: "1" stays quoted and "<" is
         // escaped.
         e.ExplorerMeta = {{"z", "1"}, {"a", "<"}};
       },
       head + R"("source":"s","topic":"x","payload":1,"explorer_meta":{"a":"\u003c","z":"1"}})"},
      {[](Envelope& e) {
         e.Replayed = true, e.ReplayMeta = ReplayMeta{"r", 9};
       },
       head + R"("source":"s","topic":"x","payload":1,"replayed":true,)"
              R"("replay_meta":{"replay_id":"r","original_ts":9}})"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh envelope, so changes do not add up from one case to the next.
    Envelope env = minimal();
    c.change(env);
    EXPECT_EQ(encoded(env), c.json);
  }
}

TEST(WireTest, FramesWrapTheEnvelopeAndTheEscapedPattern) {
  const Envelope env = minimal();
  // The body must be the very text that encoded() gives; the frame only adds its wrapping.
  EXPECT_EQ(encodePubFrame(env), R"({"cmd":"pub","body":)" + encoded(env) + "}");
  EXPECT_EQ(encodeSubscribeFrame("order.sandbox.>"),
            R"({"cmd":"sub","topic":"order.sandbox.\u003e"})");
}

TEST(WireTest, DecodeReadsBackEveryMember) {
  Envelope env = minimal();
  env.Seq = 3;
  env.Durable = true;
  env.TTL = 60;
  env.PersistentMeta = {{"a", R"({"x":[1,2.5]})"}, {"b", "null"}};
  env.Routing = RoutingMeta{"k", false};
  env.Payload = R"({"order_id":"o-1","qty":0.5,"meta":{"s":"\u003c"}})";
  env.Ack = AckMeta{"f", "ok", "cid"};
  env.ExplorerMeta = {{"e", "v"}};
  env.Replayed = true;
  env.ReplayMeta = ReplayMeta{"r", -9};

  simdjson::dom::parser parser;
  const auto decoded = decodeEnvelope(encoded(env), parser);
  // This has to be an ASSERT, since the code below dereferences the result.
  ASSERT_TRUE(decoded) << decoded.error().text;
  // The payload comes back in compact form, with the escape decoded.
  env.Payload = R"({"order_id":"o-1","qty":0.5,"meta":{"s":"<"}})";
  EXPECT_EQ(*decoded, env);
}

TEST(WireTest, DecodeFollowsTheReadingRules) {
  // In turn: names match in any letter case, unknown members are skipped and the payload is
  // compacted; null leaves ts and routing unset; a null payload is kept as the text "null"; an
  // empty object gives a default Envelope.
  const struct {
    std::string json;
    std::function<void(Envelope&)> expected;
  } cases[] = {
      {R"({"ID":"a","Ts":12,"TYPE":"order","extra":[1],"payload":{ "x" : 1 }})",
       [](Envelope& e) { e.ID = "a", e.TS = 12, e.Type = "order", e.Payload = R"({"x":1})"; }},
      {R"({"ts":null,"routing":null,"ack":{"reason":"cid-7"}})",
       [](Envelope& e) {
         e.Ack = AckMeta{"", "", "cid-7"};
       }},
      {R"({"payload":null})", [](Envelope& e) { e.Payload = "null"; }},
      {"{}", [](Envelope&) {}},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    const auto decoded = decodeEnvelope(c.json, parser);
    ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().text;
    // Starts from a default Envelope, not minimal(), so members absent from the JSON must keep
    // their defaults.
    Envelope expected;
    c.expected(expected);
    EXPECT_EQ(*decoded, expected) << c.json;
  }
}

TEST(WireTest, DecodeFailsAsAWholeOnAWrongKind) {
  // The error names the path from the outside in, as in "envelope: ack: reason". In the first case
  // the id is valid, yet no partly filled envelope comes back.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"id":"a","ts":"12","payload":{}})", "envelope: ts: want integer, got string"},
      {R"({"ts":1.5})", "envelope: ts: want integer, got number with fraction or exponent"},
      {R"({"durable":"yes"})", "envelope: durable: want boolean, got string"},
      {R"({"ack":{"reason":1}})", "envelope: ack: reason: want string, got integer"},
      {R"({"explorer_meta":{"k":true}})", "envelope: explorer_meta: k: want string, got boolean"},
      {R"("text")", "envelope: want object, got string"},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    const auto decoded = decodeEnvelope(c.json, parser);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error().text, c.error);
  }
}

TEST(WireTest, ConnectHeadersCarryKeyNameAndCidOnlyWhenGiven) {
  // The protocol version goes with the service name: it is expected only in the rows that have a
  // name.
  const struct {
    std::string key, name, cid;
    Headers expected;
  } cases[] = {
      {"", "", "", {}},
      {"KEY", "", "", {{"Authorization", "Bearer KEY"}}},
      {"", "svc", "", {{"X-Service-Name", "svc"}, {"X-Protocol-Version", "1.1"}}},
      {"", "", "c-1", {{"X-Service-Cid", "c-1"}}},
      {"KEY",
       "svc",
       "c-1",
       {{"Authorization", "Bearer KEY"},
        {"X-Service-Name", "svc"},
        {"X-Protocol-Version", "1.1"},
        {"X-Service-Cid", "c-1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectHeaders(c.key, c.name, c.cid), c.expected) << c.key << c.name << c.cid;
  }
  // Without a key this gives nullopt, whereas ConnectHeaders gives an empty list when it has
  // nothing to send.
  EXPECT_EQ(APIKeyHeader(""), std::nullopt);
  EXPECT_EQ(APIKeyHeader("k"), (Headers{{"Authorization", "Bearer k"}}));
}

TEST(WireTest, FitsHubMessageMeasuresTheWholeFrame) {
  const auto with = [](std::string topic, std::string payload) {
    Envelope env = minimal();
    env.Topic = std::move(topic);
    env.Payload = std::move(payload);
    return env;
  };
  const std::string control(3 * 1024 * 1024, '\x01');  // 18 MiB once escaped
  // Around the payload's letters the frame has 103 bytes, so "just under" ends 97 bytes below the
  // limit and "at the limit" 103 above it. The two long topics have the same raw length; only the
  // escaped size tells them apart.
  const struct {
    const char* what;
    Envelope env;
    bool fits;
  } cases[] = {
      {"small", with("t", "{}"), true},
      {"payload just under", with("t", "\"" + std::string(kMaxHubMessageBytes - 200, 'p') + "\""),
       true},
      {"payload at the limit", with("t", "\"" + std::string(kMaxHubMessageBytes, 'p') + "\""),
       false},
      {"plain topic of 3 MiB", with(std::string(3 * 1024 * 1024, 't'), "{}"), true},
      {"escaped topic of 18 MiB", with(control, "{}"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitsHubMessage(c.env), c.fits) << c.what;
    // Ties the answer to the real frame, so the size check and the encoder cannot drift apart.
    EXPECT_EQ(encodePubFrame(c.env).size() <= kMaxHubMessageBytes, c.fits) << c.what;
  }
}

}  // namespace
}  // namespace sandbox
