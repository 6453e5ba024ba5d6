/*
 * Margin arithmetic that keeps no state: a signed quantity above 0 is a long, below 0 a short, and
 * a flat position never reaches liquidation. Whatever takes a leverage divides by it, so it must
 * be above 0.
 */
#include "orders/margin.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace sandbox {

double positionMargin(double signedQty, double entryPrice, double leverage) {
  return std::abs(signedQty) * entryPrice / leverage;
}

double liquidationPrice(double signedQty, double entryPrice, double leverage,
                        double maintenancePct) {
  // At leverage 10 and 0.5 percent maintenance this is 0.1 - 0.005 = 0.095, so an entry at 100
  // gives 90.5 for a long and 109.5 for a short.
  const double loss = 1 / leverage - maintenancePct / 100;
  if (signedQty > 0) return entryPrice * (1 - loss);
  if (signedQty < 0) return entryPrice * (1 + loss);
  return 0;
}

bool liquidationReached(double signedQty, double liqPrice, double marketPrice) {
  if (signedQty > 0) return marketPrice <= liqPrice;
  if (signedQty < 0) return marketPrice >= liqPrice;
  return false;
}

double orderMargin(bool buy, double qty, double price, double positionQty, double leverage) {
  const bool reduces = buy ? positionQty < 0 : positionQty > 0;
  // Selling 5 against a long of 3 leaves 2 that grow: at price 100 and leverage 10 they need 20.
  const double growing = reduces ? std::max(0.0, qty - std::abs(positionQty)) : qty;
  return growing * price / leverage;
}

std::string checkMargin(const MarginAccount& account, double openOrdersMargin, double needed) {
  const double available = account.balance - account.positionsMargin - openOrdersMargin;
  if (needed <= available) return {};
  return fmt::format(
      "insufficient margin: order needs {:.2f}, available {:.2f} (balance {:.2f} - position "
      "margin {:.2f} - open orders' margin {:.2f})",
      needed, available, account.balance, account.positionsMargin, openOrdersMargin);
}

}  // namespace sandbox
