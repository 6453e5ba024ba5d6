#include "accounts/position_tracker.h"

#include <algorithm>
#include <cmath>

#include "json/writer.h"

namespace sandbox {

void positionTracker::applyFill(const fillNotification& fill) {
  const double q = qty_;
  const double signedQty = fill.Side == "sell" ? -fill.Qty : fill.Qty;
  const bool sameWay = (q > 0 && signedQty > 0) || (q <= 0 && signedQty <= 0);
  if (std::abs(q) < kFlat || sameWay) {
    // Opens or increases: the entry price is the quantity-weighted average.
    const double newQty = q + signedQty;
    if (std::abs(newQty) > kFlat) {
      entryPrice_ = (std::abs(q) * entryPrice_ + fill.Qty * fill.Price) / std::abs(newQty);
    }
    qty_ = newQty;
    return;
  }
  // Reduces, and may reverse.
  const double closingQty = std::min(fill.Qty, std::abs(q));
  realizedPnL_ +=
      q > 0 ? (fill.Price - entryPrice_) * closingQty : (entryPrice_ - fill.Price) * closingQty;
  qty_ = q + signedQty;
  if (fill.Qty - closingQty > kFlat) {
    entryPrice_ = fill.Price;
    positionFunding_ = 0;
  } else if (std::abs(qty_) < kFlat) {
    qty_ = 0;
    entryPrice_ = 0;
    positionFunding_ = 0;
  }
}

PositionPayload positionTracker::payload(std::string_view symbol, double markPrice,
                                         double feePercent) const {
  PositionPayload p{.Symbol = std::string(symbol),
                    .Side = "flat",
                    .EntryPrice = entryPrice_,
                    .MarkPrice = markPrice,
                    .Fee = lastFee_,
                    .FeePercent = feePercent};
  if (std::abs(qty_) > kFlat) p.Funding = positionFunding_;
  if (qty_ > kFlat) {
    p.Side = "long";
    p.Size = qty_;
    p.UnrealizedPnL = (markPrice - entryPrice_) * p.Size;
  } else if (qty_ < -kFlat) {
    p.Side = "short";
    p.Size = -qty_;
    p.UnrealizedPnL = (entryPrice_ - markPrice) * p.Size;
  }
  return p;
}

std::vector<PositionPayload> openPosition(const PositionPayload& position) {
  if (position.Side == "flat") return {};
  return {position};
}

Result<void> appendPositionPayload(std::string& out, const PositionPayload& p) {
  JsonWriter w(out);
  w.beginObject();
  w.key("symbol"_key).string(p.Symbol);
  w.key("side"_key).string(p.Side);
  w.key("size"_key).number(p.Size);
  const std::pair<const JsonKey*, double> optional[] = {
      {&"entry_price"_key, p.EntryPrice},
      {&"mark_price"_key, p.MarkPrice},
      {&"liq_price"_key, p.LiqPrice},
      {&"unrealized_pnl"_key, p.UnrealizedPnL},
      {&"margin"_key, p.Margin},
      {&"funding"_key, p.Funding},
      {&"fee"_key, p.Fee},
      {&"fee_percent"_key, p.FeePercent},
      {&"funding_rate"_key, p.FundingRate},
  };
  for (const auto& [key, value] : optional) {
    if (value != 0) w.key(*key).number(value);
  }
  if (p.NextFundingTime != 0) w.key("next_funding_time"_key).integer(p.NextFundingTime);
  if (p.NextFundingAmount != 0) w.key("next_funding_amount"_key).number(p.NextFundingAmount);
  w.endObject();
  return w.finish();
}

}  // namespace sandbox
