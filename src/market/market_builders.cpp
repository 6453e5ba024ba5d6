/*
 * Turns a price into the payloads the market publishes: take numbers from the price, the tick size
 * and the random source, write them as JSON, then wrap the text in an envelope through finish().
 * The order of the random draws matters: with a repeatable source, reordering them changes the
 * values that follow.
 */
#include "market/market_builders.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "json/writer.h"
#include "protocol/envelope_id.h"
#include "protocol/sizes.h"
#include "protocol/topics.h"

namespace sandbox {
namespace {

constexpr double kPriceFloor = 1000.0;

// A size between 0.01 and 0.01 + spread, on two decimals.
double randomSize(double spread, RandomSource& random) {
  return roundSize(0.01 + spread * random.uniform());
}

// The type goes both into the envelope and into its topic, so the two cannot disagree. A writer
// error is returned before an envelope is built.
Result<Envelope> finish(const Config& cfg, const char* type, const JsonWriter& writer,
                        std::string payload) {
  if (auto done = writer.finish(); !done) return std::unexpected(done.error());
  return envelope(cfg.Name, type, marketTopic(cfg.Venue, cfg.Symbol, type), std::move(payload));
}

}  // namespace

double stepPrice(double price, double volatility, RandomSource& random) {
  return std::max(price + random.normal() * volatility, kPriceFloor);
}

// tickSize must not be zero. With a tick of 0.25, 100.37 is 401.48 ticks, rounds to 401 and gives
// 100.25.
double snapToTick(double price, double tickSize) {
  return std::round(price / tickSize) * tickSize;
}

std::string randomSide(RandomSource& random) {
  return random.below(2) == 0 ? "buy" : "sell";
}

std::chrono::milliseconds randomTradeDelay(RandomSource& random) {
  return std::chrono::milliseconds(1000 + static_cast<std::int64_t>(random.below(2000)));
}

Result<Envelope> buildTicker(const Config& cfg, double price, RandomSource& random) {
  const double mid = snapToTick(price, cfg.TickSize);
  const double lastSize = randomSize(0.49, random);
  const std::string side = randomSide(random);
  const double volume = 1200 + 400 * random.uniform();
  std::string payload;
  payload.reserve(192);
  JsonWriter w(payload);
  w.beginObject();
  w.key("symbol"_key).string(cfg.Symbol);
  w.key("price"_key).number(mid);
  // Bid and ask lie one tick either side of mid, so the spread is two ticks, as between the first
  // levels drawBook makes for the same price.
  w.key("best_bid"_key).number(mid - cfg.TickSize);
  w.key("best_ask"_key).number(mid + cfg.TickSize);
  w.key("last_size"_key).number(lastSize);
  w.key("side"_key).string(side);
  w.key("volume_24h"_key).number(volume);
  w.endObject();
  return finish(cfg, "ticker", w, std::move(payload));
}

Result<Envelope> buildSnapshot(const Config& cfg, double price, RandomSource& random) {
  return buildSnapshot(cfg, drawBook(cfg, price, random));
}

BookSnapshot drawBook(const Config& cfg, double price, RandomSource& random) {
  const double mid = snapToTick(price, cfg.TickSize);
  BookSnapshot book;
  // The sign sends bids down and asks up. For a mid of 50000, a tick of 0.5 and a depth of 2, bids
  // are 49999.5 and 49999, asks 50000.5 and 50001.
  for (auto [sign, side] : {std::pair{-1.0, &book.Bids}, std::pair{1.0, &book.Asks}}) {
    side->reserve(static_cast<std::size_t>(cfg.BookDepth));
    for (std::int64_t i = 1; i <= cfg.BookDepth; ++i) {
      side->push_back({.Price = mid + sign * static_cast<double>(i) * cfg.TickSize,
                       .Size = randomSize(1.99, random)});
    }
  }
  return book;
}

Result<Envelope> buildSnapshot(const Config& cfg, const BookSnapshot& book) {
  std::string payload;
  payload.reserve(64 + (book.Bids.size() + book.Asks.size()) * 56);
  JsonWriter w(payload);
  w.beginObject();
  w.key("symbol"_key).string(cfg.Symbol);
  w.key("book"_key).beginArray();
  // Bids and asks share one flat array, so the side written with each level is what tells them
  // apart.
  for (const auto& [levels, side] : {std::pair{&book.Bids, std::string_view("bid")},
                                     std::pair{&book.Asks, std::string_view("ask")}}) {
    for (const BookLevel& level : *levels) {
      w.beginObject();
      w.key("price"_key).number(level.Price);
      w.key("size"_key).number(level.Size);
      w.key("side"_key).string(side);
      w.endObject();
    }
  }
  w.endArray();
  w.endObject();
  return finish(cfg, "snapshot", w, std::move(payload));
}

Result<Envelope> buildTrade(const Config& cfg, double price, RandomSource& random) {
  // The noise has a standard deviation of half a tick, so after snapping a trade usually lands on
  // the price's own tick or the next one.
  double p = snapToTick(price + random.normal() * cfg.TickSize * 0.5, cfg.TickSize);
  if (p <= 0) p = cfg.TickSize;
  const double size = randomSize(1.99, random);
  std::string payload;
  payload.reserve(128);
  JsonWriter w(payload);
  w.beginObject();
  w.key("symbol"_key).string(cfg.Symbol);
  w.key("price"_key).number(p);
  w.key("size"_key).number(size);
  w.key("trade_id"_key).string(newEnvelopeID());
  w.endObject();
  return finish(cfg, "trade", w, std::move(payload));
}

}  // namespace sandbox
