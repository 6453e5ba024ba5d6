/*
 * Checks the path of a route from JSON text to the set that serves its account. Decoding comes
 * first, for single routes, change payloads and lists, with the rules for null, repeated and
 * mistyped members and the error texts. Then come the route set, whose snapshots stay as they were
 * when taken, and the lookups that pick a set by account and venue. Last is the HTTP base derived
 * from a WebSocket URL.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "accounts/route_seed.h"
#include "accounts/route_set.h"
#include "protocol/route_config.h"
#include "support/route_maker.h"

namespace sandbox {
namespace {

using test::makeRoute;

Result<RouteConfig> decodeRoute(std::string_view json) {
  // simdjson ties parsed elements to their parser, and this one ends with the call, so the
  // returned route has to own its text.
  simdjson::dom::parser parser;
  return decodeRouteConfig(json, parser);
}

std::vector<std::string> ids(const std::vector<RouteConfig>& routes) {
  std::vector<std::string> out;
  for (const RouteConfig& r : routes) out.push_back(r.RouteID);
  std::ranges::sort(out);
  return out;
}

TEST(RouteConfigTest, DecodesEveryMember) {
  // Besides the known members, the input carries a number under topics and an array under unknown,
  // which must be passed over. explorer_meta arrives with b before a, which must not matter to the
  // comparison.
  const auto decoded = decodeRoute(R"({
    "route_id":"r1","account_id":"acc","symbol":"BTC-USD","venue":"sandbox",
    "tick_size":0.5,"book_depth":20,"maker_fee_percent":0.1,"taker_fee_percent":0.2,
    "size_decimals":4,"default_size":1.5,"default_ttl":30,"default_order_type":"limit",
    "default_post_only":true,"default_reduce_only":true,"default_show_pnl":true,
    "default_show_raw":true,"default_order_mode":"simple","default_size_percent":10,
    "default_exit_percent":2.5,"default_exit_amount":100,"default_exit_amount_unit":"usd",
    "topics":{"market":"market.sandbox.BTC-USD","order":"order.sandbox.r1","other":1},
    "explorer_meta":{"b":"2","a":"1"},"unknown":[1,2]})");
  ASSERT_TRUE(decoded) << decoded.error().text;
  const RouteConfig want{
      .RouteID = "r1",
      .AccountID = "acc",
      .Symbol = "BTC-USD",
      .Venue = "sandbox",
      .TickSize = 0.5,
      .BookDepth = 20,
      .MakerFeePercent = 0.1,
      .TakerFeePercent = 0.2,
      .SizeDecimals = 4,
      .DefaultSize = 1.5,
      .DefaultTTL = 30,
      .DefaultOrderType = "limit",
      .DefaultPostOnly = true,
      .DefaultReduceOnly = true,
      .DefaultShowPnl = true,
      .DefaultShowRaw = true,
      .DefaultOrderMode = "simple",
      .DefaultSizePercent = 10,
      .DefaultExitPercent = 2.5,
      .DefaultExitAmount = 100,
      .DefaultExitAmountUnit = "usd",
      .Topics = {.Market = "market.sandbox.BTC-USD", .Order = "order.sandbox.r1"},
      .ExplorerMeta = {{"a", "1"}, {"b", "2"}},
  };
  EXPECT_EQ(*decoded, want);
}

// Names match in any letter case, and the last of a repeated name wins. A null member keeps its
// default, but a null inside explorer_meta keeps its key k with an empty value. Fractional members
// take whole numbers too, so a tick_size of 2 reads as 2.0.
TEST(RouteConfigTest, FollowsTheReadingRules) {
  const struct {
    std::string json;
    RouteConfig want;
  } cases[] = {
      {"{}", RouteConfig{}},
      {"null", RouteConfig{}},
      {R"({"ROUTE_ID":"r","Account_Id":"a","VENUE":"v"})",
       RouteConfig{.RouteID = "r", .AccountID = "a", .Venue = "v"}},
      {R"({"route_id":null,"tick_size":null,"topics":null,"explorer_meta":null})", RouteConfig{}},
      {R"({"tick_size":2,"taker_fee_percent":1e-3})",
       RouteConfig{.TickSize = 2, .TakerFeePercent = 0.001}},
      {R"({"route_id":"first","route_id":"second"})", RouteConfig{.RouteID = "second"}},
      {R"({"explorer_meta":{"k":null}})", RouteConfig{.ExplorerMeta = {{"k", ""}}}},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeRoute(c.json);
    ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().text;
    EXPECT_EQ(*decoded, c.want) << c.json;
  }
}

// The error names the members from the outside in, then the kind wanted and the kind found.
// Integers are judged by how they are written: 1e2 is 100, yet its exponent makes it fail. A good
// route_id beside a bad book_depth does not rescue the decode.
TEST(RouteConfigTest, MemberOfTheWrongKindFailsTheWholeDecode) {
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"route_id":"r","book_depth":1.5})",
       "book_depth: want integer, got number with fraction or exponent"},
      {R"({"book_depth":1e2})", "book_depth: want integer, got number with fraction or exponent"},
      {R"({"tick_size":"1"})", "tick_size: want number, got string"},
      {R"({"route_id":5})", "route_id: want string, got integer"},
      {R"({"default_post_only":"true"})", "default_post_only: want boolean, got string"},
      {R"({"topics":{"market":1}})", "topics: market: want string, got integer"},
      {R"({"topics":"t"})", "topics: want object, got string"},
      {R"({"explorer_meta":{"a":1}})", "explorer_meta: a: want string, got integer"},
      {R"(["r"])", "want object, got array"},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeRoute(c.json);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error().text, c.error) << c.json;
  }
}

// Data is the member written out again, not a slice of the input: the spaces around route_id and
// its colon are gone. A string keeps its quotes, and an explicit null becomes the text null,
// unlike a missing member.
TEST(RouteConfigTest, DecodesChangesPayloadKeepingDataAsText) {
  const struct {
    std::string json;
    std::optional<ChangesPayload> want;  // nullopt: the decode fails
  } cases[] = {
      {R"({"deleted":true,"data":{ "route_id" : "r1" }})",
       ChangesPayload{.Deleted = true, .Data = R"({"route_id":"r1"})"}},
      {R"({"DATA":{"venue":"v"}})", ChangesPayload{.Data = R"({"venue":"v"})"}},
      {R"({"deleted":false})", ChangesPayload{}},
      {R"({"data":null})", ChangesPayload{.Data = "null"}},
      {R"({"data":"text"})", ChangesPayload{.Data = R"("text")"}},
      {R"({"deleted":"yes","data":{}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    simdjson::dom::parser parser;
    const auto decoded = decodeChangesPayload(c.json, parser);
    // Settles that both sides hold a value or neither does, which makes *c.want below valid
    // whenever decoded is.
    ASSERT_EQ(decoded.has_value(), c.want.has_value()) << c.json;
    if (decoded) {
      EXPECT_EQ(*decoded, *c.want) << c.json;
    }
  }
}

// A null element still takes its place as a route of defaults, while one bad element fails the
// whole list. The error counts from zero: a bad second element is reported as route 1.
TEST(RouteConfigTest, DecodesRouteList) {
  const struct {
    std::string json;
    std::vector<std::string> ids;
    std::string error;  // empty: the decode succeeds
  } cases[] = {
      {"null", {}, ""},
      {"[]", {}, ""},
      {R"([{"route_id":"a"},null,{"route_id":"b"}])", {"a", "", "b"}, ""},
      {R"({"route_id":"a"})", {}, "want array, got object"},
      {R"([{"route_id":"a"},{"tick_size":"x"}])",
       {},
       "route 1: tick_size: want number, got string"},
      {R"([1])", {}, "route 0: want object, got integer"},
      {"", {}, "json: "},
  };
  for (const auto& c : cases) {
    simdjson::dom::parser parser;
    const auto decoded = decodeRouteList(c.json, parser);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded) << c.json;
      // Compared by prefix, because a parse failure goes on with the parser's detail after json.
      EXPECT_TRUE(decoded.error().text.starts_with(c.error)) << decoded.error().text;
      continue;
    }
    ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().text;
    std::vector<std::string> got;
    for (const RouteConfig& r : *decoded) got.push_back(r.RouteID);
    EXPECT_EQ(got, c.ids) << c.json;
  }
}

TEST(RouteSetTest, SetReplacesRemoveDeletesAndAHeldSnapshotNeverChanges) {
  const std::shared_ptr<routeSet> set = newRouteSet();
  EXPECT_TRUE(set->snapshot()->empty());

  set->set(makeRoute("r1", "a", 0.1));
  set->set(makeRoute("r2"));
  set->set(makeRoute(""));
  EXPECT_EQ(ids(*set->snapshot()), (std::vector<std::string>{"", "r1", "r2"}));

  set->set(makeRoute("r1", "a", 0.3));
  const RouteSnapshot before = set->snapshot();
  ASSERT_EQ(before->size(), 3u);
  // Points into before, not into the set, so it stays valid for as long as before is held,
  // whatever the set does next.
  const auto r1 = std::ranges::find(*before, std::string("r1"), &RouteConfig::RouteID);
  ASSERT_NE(r1, before->end());
  EXPECT_EQ(r1->TakerFeePercent, 0.3);

  set->remove("r2");
  set->remove("unknown");
  set->remove("");
  EXPECT_EQ(ids(*set->snapshot()), (std::vector<std::string>{"r1"}));
  EXPECT_EQ(ids(*before), (std::vector<std::string>{"", "r1", "r2"}));
  EXPECT_EQ(r1->TakerFeePercent, 0.3);
  // A remove of an id that is not there makes no new snapshot.
  const RouteSnapshot after = set->snapshot();
  set->remove("unknown");
  EXPECT_EQ(set->snapshot(), after);
}

TEST(RouteSetTest, SetForAccountFallsBackToTheEmptyID) {
  // The expected values are plain pointers, so the cases check which set comes back, not what it
  // holds. These shared pointers keep the sets alive meanwhile.
  const std::shared_ptr<routeSet> a = newRouteSet(), b = newRouteSet(), single = newRouteSet();
  const RouteSets multi{{"a", a}, {"b", b}};
  const RouteSets singleMode{{"", single}};
  // Here "a" finds its own set, and "b", which has none, gets single. multi has no such fallback,
  // so "c" gives nullptr, and so does "A", as ids match by exact case.
  const RouteSets withFallback{{"a", a}, {"", single}};
  const struct {
    const RouteSets* sets;
    std::string account;
    routeSet* want;
  } cases[] = {
      {&multi, "a", a.get()},
      {&multi, "b", b.get()},
      {&multi, "c", nullptr},
      {&multi, "", nullptr},
      {&multi, "A", nullptr},
      {&singleMode, "anything", single.get()},
      {&singleMode, "", single.get()},
      {&withFallback, "a", a.get()},
      {&withFallback, "b", single.get()},
      {&withFallback, "", single.get()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routeSetForAccount(*c.sets, c.account), c.want) << c.account;
  }
}

// The venue has to match exactly, letter case included: Sandbox against sandbox gives nullptr
// although account a has a set. A matching venue is not enough either, as account b, which has no
// set, shows.
TEST(RouteSetTest, SetForRouteRequiresTheVenue) {
  const std::shared_ptr<routeSet> a = newRouteSet();
  const RouteSets sets{{"a", a}};
  const struct {
    std::string venue;
    std::string routeVenue;
    std::string account;
    routeSet* want;
  } cases[] = {
      {"sandbox", "sandbox", "a", a.get()},
      {"sandbox", "other", "a", nullptr},
      {"sandbox", "Sandbox", "a", nullptr},
      {"sandbox", "", "a", nullptr},
      {"", "", "a", a.get()},
      {"sandbox", "sandbox", "b", nullptr},
  };
  for (const auto& c : cases) {
    RouteConfig r = makeRoute("r", c.account);
    // Set after makeRoute, so that the venue under test is the one in the row.
    r.Venue = c.routeVenue;
    EXPECT_EQ(routeSetForRoute(sets, c.venue, r), c.want) << c.venue << "/" << c.routeVenue;
  }
}

// ws becomes http and wss https, with WSS read as wss, while other schemes stay as they are. The
// path and query are dropped; the port and the letter case of the host are kept. A port that is
// not a plain number, or a space in the host, gives an empty result.
TEST(RouteSeedTest, HTTPBaseFromTheWebSocketURL) {
  const struct {
    std::string ws;
    std::string want;
  } cases[] = {
      {"ws://127.0.0.1:8080/ws", "http://127.0.0.1:8080"},
      {"wss://hub.example.com:8443/v1/ws?token=abc&x=1", "https://hub.example.com:8443"},
      {"wss://hub.example.com", "https://hub.example.com"},
      {"WSS://Hub.Example.com/ws", "https://Hub.Example.com"},
      // The hub's credentials stay with the hub's WebSocket.
      {"ws://user:pass@host:81/ws", "http://host:81"},
      {"http://host/x?y", "http://host"},
      {"ftp://host:21/dir", "ftp://host:21"},
      {"ws://[::1]:9000/ws", "http://[::1]:9000"},
      {"ws://host/ws#frag", "http://host#frag"},
      {"ws://host:port/ws", ""},
      {"ws://h:-1/ws", ""},
      {"ws://ho st/ws", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lumoraHTTPBase(c.ws), c.want) << c.ws;
}

}  // namespace
}  // namespace sandbox
