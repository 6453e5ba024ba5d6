#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "market/candle.h"
#include "support/fake_http_server.h"

namespace sandbox::test {

// Candle APIs as the history download expects them, for tests. Each answers from a fixed set
// of candles; any other path is a 404.
//
// Coinbase-style: GET /products/SYMBOL/candles?start=RFC3339&end=RFC3339&granularity=N answers
// every candle in [start, end] (both included) as [time, low, high, open, close, volume],
// newest first.
FakeHttpServer::Handler coinbaseCandles(std::vector<Candle> candles);

// Bitstamp-style: GET /api/v2/ohlc/PAIR/?step=N&limit=L&start=S&end=E answers the newest L
// candles in [S, E] (Unix seconds, both included), oldest first, every field a string, inside
// {"data":{"pair":...,"ohlc":[...]}}.
FakeHttpServer::Handler bitstampCandles(std::vector<Candle> candles);

// One-minute candles from a Unix time in seconds, prices rising by one per candle.
std::vector<Candle> minuteCandles(std::int64_t fromSec, int count);

// The query of a request target as a map.
std::map<std::string, std::string> queryOf(const std::string& target);

}  // namespace sandbox::test
