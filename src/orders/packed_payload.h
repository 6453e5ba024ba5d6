#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/order_payload.h"

namespace sandbox {

// An order's payload as a resting order keeps it until its next update: the texts one after
// the other in one string, the meta only when there is one. A third of an OrderPayload's size
// for the usual order, whose updates are made from it as from the payload itself.
class PackedPayload {
 public:
  explicit PackedPayload(OrderPayload p);

  // The payload as it came.
  OrderPayload unpack() const;

  std::string_view orderID() const { return text(kOrderID); }
  std::string_view side() const { return text(kSide); }

 private:
  enum Text : std::uint8_t { kOrderID, kAccountID, kSymbol, kSide, kFeeAsset, kStatus, kTexts };
  std::string_view text(Text t) const;

  std::string texts_;
  std::array<std::uint32_t, kTexts> ends_{};  // where each text ends in texts_
  double origQty_ = 0;
  double qty_ = 0;
  double filledQty_ = 0;
  double leavesQty_ = 0;
  double price_ = 0;
  double fee_ = 0;
  bool reduceOnly_ = false;
  bool postOnly_ = false;
  std::unique_ptr<std::map<std::string, std::string>> meta_;  // absent: no meta
};

}  // namespace sandbox
