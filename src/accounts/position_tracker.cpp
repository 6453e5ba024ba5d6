/*
 * Does the arithmetic of one net position and writes it out as JSON. applyFill() moves quantity,
 * entry price and realised profit in the kept record. payload() reads that record against a market
 * price without changing it, and appendPositionPayload() writes the result.
 */
#include "accounts/position_tracker.h"

#include <algorithm>
#include <cmath>

#include "json/writer.h"

namespace sandbox {

void positionTracker::applyFill(const fillNotification& fill) {
  const double q = r_.qty;
  // The sign carries the direction: a long is above 0, a short below. Any side but "sell" counts
  // as a buy.
  const double signedQty = fill.Side == "sell" ? -fill.Qty : fill.Qty;
  const bool sameWay = (q > 0 && signedQty > 0) || (q <= 0 && signedQty <= 0);
  if (std::abs(q) < kFlat || sameWay) {
    // Opens or increases: the entry price is the quantity-weighted average.
    const double newQty = q + signedQty;
    // Adding 1 at 130 to 2 at 100 gives (200 + 130) / 3 = 110. The check avoids dividing by almost
    // nothing.
    if (std::abs(newQty) > kFlat) {
      r_.entryPrice = (std::abs(q) * r_.entryPrice + fill.Qty * fill.Price) / std::abs(newQty);
    }
    r_.qty = newQty;
    return;
  }
  // Reduces, and may reverse.
  const double closingQty = std::min(fill.Qty, std::abs(q));
  r_.realizedPnL +=
      q > 0 ? (fill.Price - r_.entryPrice) * closingQty : (r_.entryPrice - fill.Price) * closingQty;
  r_.qty = q + signedQty;
  // More was filled than was open, so the rest is a new position at the fill's price: long 2 at
  // 100, sell 3 at 110 realises 20 and leaves short 1 at 110.
  if (fill.Qty - closingQty > kFlat) {
    r_.entryPrice = fill.Price;
    r_.positionFunding = 0;
  } else if (std::abs(r_.qty) < kFlat) {
    // Clears the tiny remainder that floating-point subtraction can leave.
    r_.qty = 0;
    r_.entryPrice = 0;
    r_.positionFunding = 0;
  }
}

PositionPayload positionTracker::payload(std::string_view symbol, double markPrice,
                                         double feePercent) const {
  PositionPayload p{.Symbol = std::string(symbol),
                    .Side = "flat",
                    .EntryPrice = r_.entryPrice,
                    .MarkPrice = markPrice,
                    .Fee = r_.lastFee,
                    .FeePercent = feePercent};
  if (std::abs(r_.qty) > kFlat) p.Funding = r_.positionFunding;
  if (r_.qty > kFlat) {
    p.Side = "long";
    p.Size = r_.qty;
    p.UnrealizedPnL = (markPrice - r_.entryPrice) * p.Size;
  } else if (r_.qty < -kFlat) {
    p.Side = "short";
    p.Size = -r_.qty;
    p.UnrealizedPnL = (r_.entryPrice - markPrice) * p.Size;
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
    // NaN differs from 0, so it reaches the writer instead of being left out.
    if (value != 0) w.key(*key).number(value);
  }
  if (p.NextFundingTime != 0) w.key("next_funding_time"_key).integer(p.NextFundingTime);
  if (p.NextFundingAmount != 0) w.key("next_funding_amount"_key).number(p.NextFundingAmount);
  w.endObject();
  return w.finish();
}

}  // namespace sandbox
