#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/order_payload.h"

namespace sandbox {

// An order's payload as a resting order keeps it until its next update: everything but the meta
// in one string (the numbers that are not 0 and the texts one after the other), the meta only
// when there is one. A fifth of an OrderPayload's size for the usual order, whose updates are
// made from it as from the payload itself.
class PackedPayload {
 public:
  explicit PackedPayload(const OrderPayload& p);

  // The payload as it came.
  OrderPayload unpack() const;
  // The same without a copy: valid while this lives unchanged.
  OrderPayloadView view() const;

  std::string_view orderID() const { return texts()[kOrderID]; }
  std::string_view side() const { return texts()[kSide]; }

 private:
  enum Text : std::uint8_t { kOrderID, kAccountID, kSymbol, kSide, kFeeAsset, kStatus, kTexts };
  // Every text, found in one pass over their ends.
  std::array<std::string_view, kTexts> texts() const;

  // data_: the mask of the numbers kept, the flags, the numbers that are not 0 (their bits), the
  // ends of every text but the last (two bytes each, four when the texts are that large), then
  // the texts.
  std::string data_;
  std::unique_ptr<std::map<std::string, std::string>> meta_;  // absent: no meta
};

}  // namespace sandbox
