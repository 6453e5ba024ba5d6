#include "accounts/fill_fees.h"

#include <fmt/format.h>

#include <cmath>

#include "accounts/route_set.h"
#include "base/log.h"

namespace sandbox {
namespace {

constexpr double kMaxFeePercent = 100;

}  // namespace

AccountFees::AccountFees(const Config& cfg, std::string accountID)
    : cfg_(cfg), accountID_(std::move(accountID)) {}

double AccountFees::feeFor(const fillNotification& fill, const std::vector<RouteConfig>& routes) {
  if (!cfg_.ChargeFees) return 0;
  const RouteConfig* route = firstRouteForSymbol(routes, cfg_.Symbol);
  if (route == nullptr) {
    if (!toldNoRoute_) {
      logLine("sandbox: account " + logValue(accountID_) + " has no route for " +
              logValue(cfg_.Symbol) + ": its fills are charged no fee");
      toldNoRoute_ = true;
    }
    return 0;
  }
  const double percent = fill.Maker ? route->MakerFeePercent : route->TakerFeePercent;
  // Routes come from the platform: a fee beyond the whole fill (or no number at all) would
  // leave a balance that has no JSON form, and the account would never be published again.
  if (!(std::abs(percent) <= kMaxFeePercent)) {
    if (!toldAbsurdFee_) {
      logLine(fmt::format(
          "sandbox: route {} has a fee of {} %, outside -100..100: fills of account {} are "
          "charged no fee while it stays",
          logValue(route->RouteID), percent, logValue(accountID_)));
      toldAbsurdFee_ = true;
    }
    return 0;
  }
  return std::abs(fill.Qty * fill.Price) * percent / 100;
}

}  // namespace sandbox
