#pragma once

#include <chrono>
#include <string>

#include "base/last_book.h"
#include "base/random.h"
#include "config/config.h"
#include "protocol/envelope.h"

namespace sandbox {

// The walk's next price: a normal step of the given standard deviation, never below 1000.
double stepPrice(double price, double volatility, RandomSource& random);

// Rounds to the tick grid, halves away from zero.
double snapToTick(double price, double tickSize);

std::string randomSide(RandomSource& random);
// 1000 to 2999 ms.
std::chrono::milliseconds randomTradeDelay(RandomSource& random);

// Market envelopes for the configured symbol around a price, their sizes drawn from the random
// source; they fail only on numbers that have no JSON form, which a validated configuration
// never produces.
Result<Envelope> buildTicker(const Config& cfg, double price, RandomSource& random);
Result<Envelope> buildSnapshot(const Config& cfg, double price, RandomSource& random);

// The book a snapshot publishes: book_depth levels a side, a tick apart outward from the price
// snapped to the tick, none at it, each with a size drawn from the random source (the bids'
// first, then the asks').
BookSnapshot drawBook(const Config& cfg, double price, RandomSource& random);
// The snapshot envelope of that book.
Result<Envelope> buildSnapshot(const Config& cfg, const BookSnapshot& book);
Result<Envelope> buildTrade(const Config& cfg, double price, RandomSource& random);

}  // namespace sandbox
