#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "orders/fill_report.h"

namespace sandbox {

// One position entry as published with an account and on a position topic.
struct PositionPayload {
  std::string Symbol;
  std::string Side;  // "long", "short" or "flat"
  double Size = 0;
  double EntryPrice = 0;
  double MarkPrice = 0;
  double LiqPrice = 0;
  double UnrealizedPnL = 0;
  double Margin = 0;
  double Funding = 0;
  double Fee = 0;
  double FeePercent = 0;
  double FundingRate = 0;
  std::int64_t NextFundingTime = 0;
  double NextFundingAmount = 0;

  bool operator==(const PositionPayload&) const = default;
};

// The JSON object: symbol, side and size always, every other member only when not zero.
Result<void> appendPositionPayload(std::string& out, const PositionPayload& position);

// An account's net position in the service's symbol, its average entry price, the profit and
// loss realised by reducing it, its deposits, the fees charged on its fills and the funding it
// paid or received. Plain arithmetic, no rounding. The realised profit and loss is gross: fees
// and funding are kept apart and move the cash.
class positionTracker {
 public:
  // Below this a quantity counts as flat.
  static constexpr double kFlat = 1e-9;

  void applyFill(const fillNotification& fill);
  void deposit(double amount) { deposited_ += amount; }
  // A fee charged on the latest fill (negative: a rebate); it is also that fill's "fee".
  void chargeFee(double fee) {
    lastFee_ = fee;
    totalFee_ += fee;
  }

  // Funding received (above 0) or paid (below 0) on the open position; the position shows
  // what it has received since it opened.
  void fund(double amount) {
    positionFunding_ += amount;
    totalFunding_ += amount;
  }

  // Without fees or funding their totals are 0 and change nothing.
  double cash() const { return deposited_ + realizedPnL_ - totalFee_ + totalFunding_; }
  PositionPayload payload(std::string_view symbol, double markPrice, double feePercent) const;

  double qty() const { return qty_; }
  double entryPrice() const { return entryPrice_; }
  double realizedPnL() const { return realizedPnL_; }
  double deposited() const { return deposited_; }
  double totalFee() const { return totalFee_; }
  double totalFunding() const { return totalFunding_; }

 private:
  double qty_ = 0;
  double entryPrice_ = 0;
  double realizedPnL_ = 0;
  double deposited_ = 0;
  double lastFee_ = 0;
  double totalFee_ = 0;
  double positionFunding_ = 0;  // since the position opened; a new position starts from 0
  double totalFunding_ = 0;
};

// The positions list of an account: empty when flat, else the one entry.
std::vector<PositionPayload> openPosition(const PositionPayload& position);

}  // namespace sandbox
