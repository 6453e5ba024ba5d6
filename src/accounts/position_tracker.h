#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "orders/fill_report.h"
#include "state/account_record.h"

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

  positionTracker() = default;
  // Goes on from an account as it was kept.
  explicit positionTracker(const AccountRecord& kept) : r_(kept) {}

  void applyFill(const fillNotification& fill);
  void deposit(double amount) { r_.deposited += amount; }
  // A fee charged on the latest fill (negative: a rebate); it is also that fill's "fee".
  void chargeFee(double fee) {
    r_.lastFee = fee;
    r_.totalFee += fee;
  }

  // Funding received (above 0) or paid (below 0) on the open position; the position shows
  // what it has received since it opened.
  void fund(double amount) {
    r_.positionFunding += amount;
    r_.totalFunding += amount;
  }

  // Without fees or funding their totals are 0 and change nothing.
  double cash() const { return r_.deposited + r_.realizedPnL - r_.totalFee + r_.totalFunding; }
  PositionPayload payload(std::string_view symbol, double markPrice, double feePercent) const;

  double qty() const { return r_.qty; }
  double entryPrice() const { return r_.entryPrice; }
  double realizedPnL() const { return r_.realizedPnL; }
  double deposited() const { return r_.deposited; }
  double lastFee() const { return r_.lastFee; }
  double totalFee() const { return r_.totalFee; }
  double totalFunding() const { return r_.totalFunding; }
  // Everything above, to be kept.
  const AccountRecord& record() const { return r_; }

 private:
  // positionFunding counts since the position opened; a new position starts from 0.
  AccountRecord r_;
};

// The positions list of an account: empty when flat, else the one entry.
std::vector<PositionPayload> openPosition(const PositionPayload& position);

}  // namespace sandbox
