/*
 * Checks the generated market feed from its parts to the running loop: rounding and the price
 * walk, the ticker, trade and snapshot envelopes, the grid of timer deadlines, and runMarket. The
 * builders take a config, a price and a seeded random source, and their payloads are parsed so
 * that random fields can be checked by range and not by value. runMarket is driven by a manual
 * clock, which fixes exactly which events fall into a span of time, and is cancelled at the end to
 * show that it stops.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cmath>
#include <exception>

#include "market/market_builders.h"
#include "market/market_feed.h"
#include "market/market_timers.h"
#include "protocol/sizes.h"
#include "support/manual_clock.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;

// The two-decimal value nearest to v is v itself.
bool onTwoDecimals(double v) {
  // Dividing back gives the double nearest to the two-decimal figure. Testing whether v * 100 is
  // whole would fail for values such as 1.1, where the product is slightly above 110.
  return v == std::round(v * 100) / 100;
}

TEST(MarketBuilders, RoundingHalvesAwayFromZero) {
  const std::tuple<double, double, double> snaps[] = {
      {105000.26, 0.5, 105000.5}, {105000.25, 0.5, 105000.5}, {2.5, 1, 3}, {-2.5, 1, -3},
      {105003.7, 1, 105004},      {0.004, 0.01, 0},
  };
  // 105000.25 is exactly half a tick above 105000 and goes up, -2.5 goes down to -3, and 0.004 is
  // less than half of 0.01 and becomes 0.
  for (const auto& [price, tick, want] : snaps) EXPECT_EQ(snapToTick(price, tick), want) << price;
  // 0.125 has an exact binary form, so this is a true half and not a value just beside one.
  EXPECT_EQ(roundSize(0.125), 0.13);
  EXPECT_EQ(roundSize(-0.125), -0.13);
  EXPECT_EQ(roundSize(1.999), 2.0);
}

TEST(MarketBuilders, WalkFloorAndDraws) {
  RandomSource random(1);
  EXPECT_EQ(stepPrice(105000, 0, random), 105000);
  // Volatility 0 adds no movement, so the rise from 500 to 1000 is the floor alone.
  EXPECT_EQ(stepPrice(500, 0, random), 1000.0);
  for (int i = 0; i < 2000; ++i) {
    // The start is 0.4 above the floor, so a fall of more than that has to be caught.
    EXPECT_GE(stepPrice(1000.4, 50, random), 1000.0);
    const auto delay = randomTradeDelay(random);
    EXPECT_GE(delay, 1000ms);
    EXPECT_LE(delay, 2999ms);
    const std::string side = randomSide(random);
    EXPECT_TRUE(side == "buy" || side == "sell");
  }
}

TEST(MarketBuilders, TickerAndTradeCarryTheirFieldsInOrder) {
  RandomSource random(2);
  Config cfg;
  cfg.Name = "svc";
  cfg.Venue = "simv";
  cfg.TickSize = 0.5;
  simdjson::dom::parser parser;
  for (int i = 0; i < 200; ++i) {
    const auto ticker = buildTicker(cfg, 105000.26, random);
    ASSERT_TRUE(ticker.has_value());
    EXPECT_EQ(ticker->Type, "ticker");
    EXPECT_EQ(ticker->Topic, "market.simv.BTC-USD.ticker");
    EXPECT_EQ(ticker->Source, "svc");
    // Compared as text, because parsing would hide the order of the fields. 105000.26 snaps to
    // 105000.5 on a tick of 0.5, and bid and ask lie one tick to either side.
    EXPECT_TRUE(ticker->Payload.starts_with(
        R"({"symbol":"BTC-USD","price":105000.5,"best_bid":105000,"best_ask":105001,"last_size":)"))
        << ticker->Payload;
    const auto t = parser.parse(ticker->Payload);
    const double last = t["last_size"].get_double();
    EXPECT_TRUE(last >= 0.01 && last <= 0.5 && onTwoDecimals(last)) << last;
    const double volume = t["volume_24h"].get_double();
    EXPECT_TRUE(volume >= 1200 && volume < 1600) << volume;
    EXPECT_NE(ticker->Payload.find(R"(,"side":")"), std::string::npos);

    const auto trade = buildTrade(cfg, 105000.26, random);
    ASSERT_TRUE(trade.has_value());
    EXPECT_EQ(trade->Topic, "market.simv.BTC-USD.trade");
    const auto p = parser.parse(trade->Payload);
    const double price = p["price"].get_double();
    // A price on the grid snaps to itself, so this holds whatever random offset the trade got.
    EXPECT_EQ(price, snapToTick(price, 0.5));
    const double size = p["size"].get_double();
    EXPECT_TRUE(size >= 0.01 && size <= 2 && onTwoDecimals(size)) << size;
    EXPECT_EQ(std::string_view(p["trade_id"].get_string()).size(), 20u);
  }
  // A print that would land at zero or below is made at one tick.
  cfg.TickSize = 1;
  for (int i = 0; i < 50; ++i) {
    const auto trade = buildTrade(cfg, -100, random);
    EXPECT_EQ(parser.parse(trade->Payload)["price"].get_double().value(), 1.0) << trade->Payload;
  }
}

TEST(MarketBuilders, SnapshotBookBidsThenAsks) {
  RandomSource random(3);
  Config cfg;
  cfg.Venue = "v";
  cfg.BookDepth = 0;
  // A depth of 0 still writes the book field, as an empty array.
  EXPECT_EQ(buildSnapshot(cfg, 105000, random)->Payload, R"({"symbol":"BTC-USD","book":[]})");
  cfg.BookDepth = 3;
  cfg.TickSize = 0.25;
  // 100.1 snaps to 100 on a tick of 0.25. Bids step down from there, 99.75, 99.5, 99.25, and asks
  // step up from 100.25.
  const auto snapshot = buildSnapshot(cfg, 100.1, random);
  EXPECT_EQ(snapshot->Topic, "market.v.BTC-USD.snapshot");
  simdjson::dom::parser parser;
  const simdjson::dom::array book = parser.parse(snapshot->Payload)["book"];
  const std::pair<double, const char*> want[] = {{99.75, "bid"},  {99.5, "bid"},  {99.25, "bid"},
                                                 {100.25, "ask"}, {100.5, "ask"}, {100.75, "ask"}};
  // Fatal on purpose: the loop below indexes want by position and would run past its end on a
  // longer book.
  ASSERT_EQ(book.size(), std::size(want));
  std::size_t i = 0;
  for (const auto level : book) {
    EXPECT_EQ(level["price"].get_double().value(), want[i].first);
    EXPECT_EQ(std::string_view(level["side"].get_string()), want[i].second);
    const double size = level["size"].get_double();
    EXPECT_TRUE(size >= 0.01 && size <= 2 && onTwoDecimals(size));
    ++i;
  }
}

TEST(PeriodicDeadline, KeepsItsCadenceAndDropsMissedTicks) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  PeriodicDeadline d(t0, 100ms);
  EXPECT_EQ(d.next(), t0 + 100ms);
  d.advance(t0 + 130ms);  // delivered late: the next tick keeps the grid
  // Counted from the grid and not from the delivery, which would have given 230 ms.
  EXPECT_EQ(d.next(), t0 + 200ms);
  d.advance(t0 + 470ms);  // 300 and 400 were missed: dropped
  EXPECT_EQ(d.next(), t0 + 500ms);
  // A tick delivered exactly on its deadline uses it up, so the next one is a full period later.
  d.advance(t0 + 500ms);
  EXPECT_EQ(d.next(), t0 + 600ms);
}

TEST(RunMarket, MovesThePriceAndDropsWhatAFullQueueCannotTake) {
  test::ManualClock clock;
  RandomSource random(4);
  boost::asio::io_context io;
  RunContext run(io);
  Config cfg;
  cfg.TickerIntervalMs = 5;
  // Intervals of 5 and 7 ms first coincide at 35 ms, so up to 34 ms no two events fall together
  // and their order is certain.
  cfg.SnapshotIntervalMs = 7;
  cfg.PriceVolatility = 50;
  EnvelopeQueue send(io.get_executor(), 8);
  MarketPrice mktPrice(cfg.StartPrice);
  bool done = false;
  boost::asio::co_spawn(io, runMarket(run, cfg, send, mktPrice, clock, random),
                        [&](const std::exception_ptr& error) {
                          done = true;
                          if (error) std::rethrow_exception(error);
                        });
  clock.runFor(io, 34ms);
  // Tickers at 5, 10, .. 30 ms and snapshots at 7, 14, .. 28 ms: ten events, and the queue took
  // the first eight. The feed went on without waiting.
  EXPECT_EQ(send.size(), 8u);
  std::vector<std::string> types;
  for (Envelope e; send.tryPop(e);) types.push_back(e.Type);
  // These are the events of 5, 7, 10, 14, 15, 20, 21 and 25 ms. The snapshot of 28 ms and the
  // ticker of 30 ms found the queue full.
  EXPECT_EQ(types, (std::vector<std::string>{"ticker", "snapshot", "ticker", "snapshot", "ticker",
                                             "ticker", "snapshot", "ticker"}));
  EXPECT_NE(mktPrice.load(), cfg.StartPrice);
  clock.runFor(io, 1ms);  // the ticker and the snapshot of 35 ms
  // Two and not four: the emptied queue accepts events again, but the dropped ones are not sent
  // later.
  EXPECT_EQ(send.size(), 2u);
  run.cancel();
  ASSERT_TRUE(clock.runUntil(io, [&] { return done; }));
  // Empties the queue, so that an envelope found after the next 50 ms could only come from a feed
  // that outlived its cancel.
  for (Envelope e; send.tryPop(e);) {
  }
  const double last = mktPrice.load();
  clock.runFor(io, 50ms);
  EXPECT_EQ(send.size(), 0u);
  EXPECT_EQ(mktPrice.load(), last);
}

}  // namespace
}  // namespace sandbox
