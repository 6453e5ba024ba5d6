#pragma once

#include <string>
#include <string_view>

namespace sandbox {

// Margin trading, on when leverage is above 0: every position is backed by its own margin
// (isolated), fixed when it opens or grows, and is closed by force at its liquidation price.

// The margin that backs a position: its notional at the entry price over the leverage.
double positionMargin(double signedQty, double entryPrice, double leverage);

// The price at which a position's loss leaves only the maintenance margin of its notional
// (maintenancePct in percent): a long at entry × (1 − 1/leverage + mm), a short at
// entry × (1 + 1/leverage − mm). 0 when flat.
double liquidationPrice(double signedQty, double entryPrice, double leverage,
                        double maintenancePct);

// Whether the market price has reached a position's liquidation price.
bool liquidationReached(double signedQty, double liqPrice, double marketPrice);

// The margin an order needs: only the part of it that would grow the position (or open one
// the other way) at the price over the leverage; the part that reduces the position needs none.
double orderMargin(bool buy, double qty, double price, double positionQty, double leverage);

// What the account has that new orders may use: written by the account's publisher after every
// change, read by its order side.
struct MarginAccount {
  double balance = 0;
  double positionsMargin = 0;  // the open position's margin
};

// Empty when an order that needs `needed` fits in what the account has left once the open
// orders' margin is set aside; else the refusal, which shows the figures.
std::string checkMargin(const MarginAccount& account, double openOrdersMargin, double needed);

}  // namespace sandbox
