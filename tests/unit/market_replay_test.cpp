/*
 * Checks the replay of stored candles as a market feed, from its helpers up to the running
 * coroutine. ticksPerCandle and interpolateCandle are called directly, the latter with a seeded
 * random source. The feed itself runs inside ReplayRun, which drives a manual clock and an
 * io_context on the test thread and gathers the envelopes the feed queues. The tests then compare
 * ticker prices, the market price and the lines on stderr. A feed with nothing left to play idles
 * instead of returning, so these runs end with a cancel.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "market/market_replay.h"
#include "support/manual_clock.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;

// countLine compares whole messages, so both constants must match the feed's wording exactly.
constexpr const char* kIdleLine = "sandbox: history: no candles to replay";
constexpr const char* kExhaustedLine =
    "sandbox: history: replay exhausted, market feed stopped (orders/positions unaffected)";

TEST(ReplayTicksPerCandle, WholeTickerIntervalsBetweenTheFirstTwoCandles) {
  // The second gap is twice the first and must not count: 60000 / 500 = 120 comes from the first
  // two candles alone.
  const std::vector<Candle> minutes = {{.TS = 0}, {.TS = 60000}, {.TS = 180000}};
  const std::vector<Candle> single = {{.TS = 0}};
  const struct {
    const char* what;
    // The named vectors outlive the table, and the temporary made from {} lives as long as the
    // table, because aggregate initialization with braces extends its life.
    const std::vector<Candle>& candles;
    std::int64_t intervalMs;
    std::int64_t want;
  } cases[] = {
      {"even split", minutes, 500, 120},
      {"truncated", minutes, 700, 85},
      {"ticker slower than candles", minutes, 120000, 1},
      {"exactly one interval", minutes, 60000, 1},
      {"single candle", single, 500, 1},
      {"no candles", {}, 500, 1},
      {"zero interval", minutes, 0, 1},
      {"negative interval", minutes, -500, 1},
  };
  // 60000 / 700 is 85.7 and is cut to 85. A quotient below 1, fewer than two candles, or an
  // interval of zero or less gives 1, so a candle is not skipped.
  for (const auto& c : cases) EXPECT_EQ(ticksPerCandle(c.candles, c.intervalMs), c.want) << c.what;
}

TEST(ReplayInterpolateCandle, EndsShowOpenAndCloseUnchanged) {
  RandomSource random(5);
  const Candle normal{.Open = 100, .High = 130, .Low = 90, .Close = 120};
  // Open and close lie outside low to high, so clamping the ends would show up as 90 and 130
  // instead of 80 and 150.
  const Candle outside{.Open = 80, .High = 130, .Low = 90, .Close = 150};
  const struct {
    const char* what;
    const Candle& candle;
    std::int64_t tick;
    std::int64_t ticks;
    double want;
  } cases[] = {
      {"first tick", normal, 0, 5, 100},          {"before the first tick", normal, -3, 5, 100},
      {"last tick", normal, 4, 5, 120},           {"past the last tick", normal, 9, 5, 120},
      {"open below the low", outside, 0, 5, 80},  {"close above the high", outside, 4, 5, 150},
      {"two ticks: open", normal, 0, 2, 100},     {"two ticks: close", normal, 1, 2, 120},
      {"one tick per candle", normal, 0, 1, 100},
  };
  // The last tick is ticks - 1, so tick 4 of 5 shows the close. With one tick per candle, tick 0
  // is both first and last, and the open wins.
  for (const auto& c : cases) {
    EXPECT_EQ(interpolateCandle(c.candle, c.tick, c.ticks, random), c.want) << c.what;
  }
}

TEST(ReplayInterpolateCandle, FlatRangePinsEveryMiddlePoint) {
  RandomSource random(5);
  // The line from 40 to 60 mostly misses the range, whose low and high are both 50, so clamping
  // has to pull the middle points to 50.
  const Candle flat{.Open = 40, .High = 50, .Low = 50, .Close = 60};
  for (int draw = 0; draw < 100; ++draw) {
    // Ticks 0 and 9 are left out because they show the open and the close without clamping.
    for (std::int64_t tick = 1; tick < 9; ++tick)
      EXPECT_EQ(interpolateCandle(flat, tick, 10, random), 50);
  }
}

TEST(ReplayInterpolateCandle, MiddlePointsStayInsideTheRange) {
  RandomSource random(5);
  // The line starts at the low and ends at the high, so the noise often crosses them.
  const Candle c{.Open = 100, .High = 101, .Low = 100, .Close = 101};
  int atLow = 0;
  int atHigh = 0;
  for (int draw = 0; draw < 200; ++draw) {
    for (std::int64_t tick = 1; tick < 99; ++tick) {
      const double p = interpolateCandle(c, tick, 100, random);
      ASSERT_TRUE(p >= 100 && p <= 101) << p;
      // Exact equality works here because a clamped point is the bound itself. Each true
      // comparison adds 1.
      atLow += p == 100;
      atHigh += p == 101;
    }
  }
  // Without these two checks, the range assertion would also pass if no draw had ever crossed a
  // bound.
  EXPECT_GT(atLow, 0);
  EXPECT_GT(atHigh, 0);
}

TEST(ReplayInterpolateCandle, MiddlePointsScatterAroundTheLine) {
  RandomSource random(5);
  // Range 1, so the noise has a standard deviation of 0.05; the bounds are 9 of them away.
  const Candle c{.Open = 0.4, .High = 1, .Low = 0, .Close = 0.6};
  constexpr int kDraws = 20000;
  for (std::int64_t tick = 1; tick <= 3; ++tick) {
    // Five ticks make four steps from 0.4 to 0.6, so ticks 1, 2 and 3 lie at 0.45, 0.5 and 0.55.
    const double line = 0.4 + 0.2 * static_cast<double>(tick) / 4;
    double sum = 0;
    double squares = 0;
    for (int draw = 0; draw < kDraws; ++draw) {
      const double off = interpolateCandle(c, tick, 5, random) - line;
      sum += off;
      squares += off * off;
    }
    const double mean = sum / kDraws;
    // The mean of 20000 draws has a standard error of about 0.05 / 141 = 0.00035, so the tolerance
    // of 0.01 leaves ample room.
    EXPECT_NEAR(mean, 0, 0.01) << tick;
    EXPECT_NEAR(std::sqrt(squares / kDraws - mean * mean), 0.05, 0.005) << tick;
  }
}

// runMarketFromHistory on a private io_context and a manual clock, both driven from the test
// thread.
class ReplayRun {
 public:
  ReplayRun(std::vector<Candle> candles, std::size_t queueCapacity)
      : candles_(std::move(candles)), send_(io_.get_executor(), queueCapacity) {
    cfg_.TickerIntervalMs = 5;
    // An hour, far longer than the candles last, keeps the snapshot timer out of the way.
    cfg_.SnapshotIntervalMs = 3600000;
    // Spawning only queues the coroutine. It first runs when poll or the clock drives the
    // io_context.
    boost::asio::co_spawn(
        io_, runMarketFromHistory(run_, cfg_, send_, mktPrice_, candles_, clock_, random_),
        [this](const std::exception_ptr& error) {
          done_ = true;
          // Thrown from the completion handler, an error leaves through the call that drives the
          // io_context, and so reaches the test.
          if (error) std::rethrow_exception(error);
        });
  }
  // Ends a replay that a failed assertion left running before its objects go.
  ~ReplayRun() {
    // The io_context stops when it is out of work, which an idle feed would never allow, so the
    // cancel has to come first.
    run_.cancel();
    clock_.runUntil(io_, [this] { return io_.stopped(); });
  }
  // The completion handler holds this object's address, so a copy would leave it pointing at the
  // original.
  ReplayRun(const ReplayRun&) = delete;
  ReplayRun& operator=(const ReplayRun&) = delete;

  // Runs the replay until the condition holds; false when it never can.
  bool runUntil(const std::function<bool()>& condition) {
    // Collecting before asking lets a condition look at published() and keeps emptying the queue
    // during the run.
    return clock_.runUntil(io_, [&] {
      collect();
      return condition();
    });
  }
  void runFor(std::chrono::milliseconds duration) {
    clock_.runFor(io_, duration);
    collect();
  }
  // Runs what is ready without moving the clock, and collects nothing.
  void poll() { io_.poll(); }
  void cancel() { run_.cancel(); }

  bool done() const { return done_; }
  double marketPrice() const { return mktPrice_.load(); }
  const std::vector<Envelope>& published() const { return published_; }

  std::vector<double> tickerPrices() const {
    simdjson::dom::parser parser;
    std::vector<double> prices;
    for (const Envelope& e : published_) {
      // The next parse reuses the parser's buffers and invalidates the document, so the price is
      // copied out as a double at once.
      if (e.Type == "ticker") prices.push_back(parser.parse(e.Payload)["price"].get_double());
    }
    return prices;
  }

 private:
  void collect() {
    for (Envelope e; send_.tryPop(e);) published_.push_back(std::move(e));
  }

  std::vector<Candle> candles_;
  test::ManualClock clock_;  // made before the io_context, so it outlives what that still holds
  RandomSource random_{6};
  // Members are made in declaration order, so this must stand before run_ and send_, which are
  // built from it.
  boost::asio::io_context io_;
  RunContext run_{io_};
  Config cfg_;
  EnvelopeQueue send_;
  // No candle here has this price, so reading -1 back shows that the feed stored none.
  MarketPrice mktPrice_{-1};
  bool done_ = false;
  std::vector<Envelope> published_;
};

std::size_t countLine(const test::StderrCapture& log, const std::string& line) {
  const auto lines = log.messages();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Two candles 10 ms apart under a 5 ms ticker: each is played over two tickers.
std::vector<Candle> twoCandles() {
  // With two tickers per candle only the open and the close are shown. No random middle point
  // enters, and the tests can compare exact prices.
  return {{.TS = 0, .Open = 100, .High = 130, .Low = 90, .Close = 120},
          {.TS = 10, .Open = 140, .High = 150, .Low = 100, .Close = 110}};
}

TEST(ReplayRunMarketFromHistory, PlaysEachCandleOpenToCloseThenStops) {
  const test::StderrCapture log;
  ReplayRun replay(twoCandles(), 64);
  replay.poll();
  EXPECT_EQ(replay.marketPrice(), 100);  // the first open, before any ticker

  ASSERT_TRUE(replay.runUntil([&] { return countLine(log, kExhaustedLine) > 0; }));
  EXPECT_EQ(replay.tickerPrices(), (std::vector<double>{100, 120, 140, 110}));
  EXPECT_EQ(replay.marketPrice(), 110);

  const std::size_t seen = replay.published().size();
  // Twenty ticker intervals, in which a feed still running would publish again or log a second
  // time.
  replay.runFor(100ms);
  EXPECT_EQ(replay.published().size(), seen);
  EXPECT_EQ(countLine(log, kExhaustedLine), 1u);
  EXPECT_EQ(replay.marketPrice(), 110);
  EXPECT_FALSE(replay.done());

  replay.cancel();
  EXPECT_TRUE(replay.runUntil([&] { return replay.done(); }));
}

TEST(ReplayRunMarketFromHistory, AFullQueueDropsButTheReplayGoesOn) {
  const test::StderrCapture log;
  // With capacity 0 nothing can be queued, yet the market price must still arrive at the last
  // close, 110.
  ReplayRun replay(twoCandles(), 0);
  ASSERT_TRUE(replay.runUntil([&] { return countLine(log, kExhaustedLine) > 0; }));
  EXPECT_TRUE(replay.published().empty());
  EXPECT_EQ(replay.marketPrice(), 110);
  replay.cancel();
  EXPECT_TRUE(replay.runUntil([&] { return replay.done(); }));
}

TEST(ReplayRunMarketFromHistory, NoCandlesIdlesUntilCancelled) {
  const test::StderrCapture log;
  ReplayRun replay({}, 64);
  ASSERT_TRUE(replay.runUntil([&] { return countLine(log, kIdleLine) > 0; }));
  // Ten ticker intervals without an envelope show that the feed is idle and not merely slow to
  // start.
  replay.runFor(50ms);
  EXPECT_TRUE(replay.published().empty());
  EXPECT_EQ(replay.marketPrice(), -1);
  EXPECT_EQ(countLine(log, kIdleLine), 1u);
  EXPECT_FALSE(replay.done());
  replay.cancel();
  EXPECT_TRUE(replay.runUntil([&] { return replay.done(); }));
}

}  // namespace
}  // namespace sandbox
