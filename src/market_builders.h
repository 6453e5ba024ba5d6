#pragma once

#include <chrono>
#include <string>

#include "config.h"
#include "wire.h"

namespace sandbox {

// The walk's next price: a normal step of the given standard deviation, never below 1000.
double stepPrice(double price, double volatility);

// Rounds to the tick grid, halves away from zero.
double snapToTick(double price, double tickSize);
// Rounds to two decimals, halves away from zero.
double roundSize(double v);

std::string randomSide();
// 1000 to 2999 ms.
std::chrono::milliseconds randomTradeDelay();

// Market envelopes for the configured symbol around a price; they fail only on numbers that
// have no JSON form, which a validated configuration never produces.
Result<Envelope> buildTicker(const Config& cfg, double price);
Result<Envelope> buildSnapshot(const Config& cfg, double price);
Result<Envelope> buildTrade(const Config& cfg, double price);

}  // namespace sandbox
