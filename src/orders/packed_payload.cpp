#include "orders/packed_payload.h"

#include <utility>

namespace sandbox {

PackedPayload::PackedPayload(OrderPayload p)
    : origQty_(p.OrigQty),
      qty_(p.Qty),
      filledQty_(p.FilledQty),
      leavesQty_(p.LeavesQty),
      price_(p.Price),
      fee_(p.Fee),
      reduceOnly_(p.ReduceOnly),
      postOnly_(p.PostOnly) {
  const std::array<const std::string*, kTexts> texts{&p.OrderID, &p.AccountID, &p.Symbol,
                                                     &p.Side,    &p.FeeAsset,  &p.Status};
  std::size_t size = 0;
  for (const std::string* t : texts) size += t->size();
  texts_.reserve(size);
  for (std::size_t i = 0; i < kTexts; ++i) {
    texts_ += *texts[i];
    ends_[i] = static_cast<std::uint32_t>(texts_.size());
  }
  if (!p.Meta.empty())
    meta_ = std::make_unique<std::map<std::string, std::string>>(std::move(p.Meta));
}

std::string_view PackedPayload::text(Text t) const {
  const std::uint32_t begin = t == 0 ? 0 : ends_[t - 1];
  return std::string_view(texts_).substr(begin, ends_[t] - begin);
}

OrderPayload PackedPayload::unpack() const {
  return OrderPayload{.OrderID = std::string(text(kOrderID)),
                      .AccountID = std::string(text(kAccountID)),
                      .Symbol = std::string(text(kSymbol)),
                      .Side = std::string(text(kSide)),
                      .OrigQty = origQty_,
                      .Qty = qty_,
                      .FilledQty = filledQty_,
                      .LeavesQty = leavesQty_,
                      .Price = price_,
                      .ReduceOnly = reduceOnly_,
                      .PostOnly = postOnly_,
                      .Fee = fee_,
                      .FeeAsset = std::string(text(kFeeAsset)),
                      .Status = std::string(text(kStatus)),
                      .Meta = meta_ ? *meta_ : std::map<std::string, std::string>{}};
}

}  // namespace sandbox
