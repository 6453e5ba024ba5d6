/*
 * Builds handlers for the fake HTTP server that imitate two candle APIs from a fixed list. Each
 * handler sorts its candles once, owns them from then on, and for each request picks those inside
 * the asked time range and formats them as JSON. Candle times are in milliseconds while the
 * requests and replies use seconds, hence the factors of 1000.
 */
#include "support/fake_candle_servers.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "base/utc_minute.h"

namespace sandbox::test {
namespace {

// Reads YYYY-MM-DDTHH:MM:SSZ, which the download always sends with zero seconds.
std::int64_t rfc3339Seconds(const std::string& text) {
  // The length is tested first because substr(16) throws on a shorter string.
  // "2024-01-01T00:05:30Z" gives -1 for its seconds.
  if (text.size() != 20 || text.substr(16) != ":00Z") return -1;
  const auto minute = parseUTCMinute(text.substr(0, 16));
  return minute ? minute->time_since_epoch().count() : -1;
}

std::string number(double v) {
  return fmt::format("{}", v);
}

}  // namespace

// Splits at '&' and then at the first '='. A key without '=' gets an empty value and a repeated
// key keeps the last one: "/x?a=1&b&a=2" gives a=2 and b="". Percent escapes stay as sent, so a
// time has to arrive with plain colons to be understood.
std::map<std::string, std::string> queryOf(const std::string& target) {
  std::map<std::string, std::string> query;
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return query;
  std::istringstream pairs(target.substr(mark + 1));
  for (std::string pair; std::getline(pairs, pair, '&');) {
    const std::size_t equals = pair.find('=');
    query[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
  }
  return query;
}

// From 600, the second candle has TS 660000, open 101, high 103, low 100 and close 102. A count of
// zero gives an empty list.
std::vector<Candle> minuteCandles(std::int64_t fromSec, int count) {
  std::vector<Candle> candles;
  for (int i = 0; i < count; ++i) {
    const double open = 100 + i;
    candles.push_back({.TS = (fromSec + 60 * i) * 1000,
                       .Open = open,
                       .High = open + 2,
                       .Low = open - 1,
                       .Close = open + 1,
                       .Volume = 0.5});
  }
  return candles;
}

FakeHttpServer::Handler coinbaseCandles(std::vector<Candle> candles) {
  std::ranges::sort(candles, std::ranges::greater{}, &Candle::TS);
  return [candles = std::move(candles)](const FakeHttpServer::Request& request) {
    if (!request.path().starts_with("/products/") || !request.path().ends_with("/candles")) {
      return FakeHttpServer::Reply{.status = 404};
    }
    const auto query = queryOf(request.target);
    // at() throws if the client leaves out a bound, so start and end are required, while
    // granularity is not looked at.
    const std::int64_t startMs = rfc3339Seconds(query.at("start")) * 1000;
    const std::int64_t endMs = rfc3339Seconds(query.at("end")) * 1000;
    std::string body = "[";
    for (const Candle& c : candles) {
      if (c.TS < startMs || c.TS > endMs) continue;
      // The body starts as "[", so a size above 1 means that a row is already there.
      if (body.size() > 1) body += ',';
      body += fmt::format("[{},{},{},{},{},{}]", c.TS / 1000, number(c.Low), number(c.High),
                          number(c.Open), number(c.Close), number(c.Volume));
    }
    return FakeHttpServer::Reply{.body = body + "]"};
  };
}

FakeHttpServer::Handler bitstampCandles(std::vector<Candle> candles) {
  std::ranges::sort(candles, {}, &Candle::TS);
  return [candles = std::move(candles)](const FakeHttpServer::Request& request) {
    if (!request.path().starts_with("/api/v2/ohlc/")) return FakeHttpServer::Reply{.status = 404};
    const auto query = queryOf(request.target);
    const std::int64_t startMs = std::stoll(query.at("start")) * 1000;
    const std::int64_t endMs = std::stoll(query.at("end")) * 1000;
    const auto limit = static_cast<std::ptrdiff_t>(std::stoll(query.at("limit")));
    std::vector<Candle> page;
    for (const Candle& c : candles) {
      if (c.TS >= startMs && c.TS <= endMs) page.push_back(c);
    }
    // The page is oldest first, so erasing from the front keeps the newest: with 5 candles and a
    // limit of 2, the first 3 go.
    if (std::ssize(page) > limit) page.erase(page.begin(), page.end() - limit);
    std::string rows;
    for (const Candle& c : page) {
      if (!rows.empty()) rows += ',';
      rows += fmt::format(
          R"({{"timestamp":"{}","open":"{}","high":"{}","low":"{}","close":"{}","volume":"{}"}})",
          c.TS / 1000, number(c.Open), number(c.High), number(c.Low), number(c.Close),
          number(c.Volume));
    }
    return FakeHttpServer::Reply{.body = R"({"data":{"pair":"BTC/USD","ohlc":[)" + rows + "]}}"};
  };
}

}  // namespace sandbox::test
