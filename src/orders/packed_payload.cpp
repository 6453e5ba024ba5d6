/*
 * Packs an order payload into one byte string and reads it back. The constructor writes two header
 * bytes, the mask and the flags, and everything after them is placed by what they say. texts()
 * works out the same offsets again from those two bytes, view() adds the numbers, flags and meta
 * to its result, and unpack() copies that view. No version or offset table is stored, so a change
 * to the layout has to be made in the constructor and in both readers.
 */
#include "orders/packed_payload.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace sandbox {
namespace {

constexpr std::size_t kNumbers = 6;  // OrigQty, Qty, FilledQty, LeavesQty, Price, Fee
constexpr char kReduceOnly = 1;
constexpr char kPostOnly = 2;
constexpr char kWideEnds = 4;  // the texts' ends take four bytes each

// The payload's numbers, to read (a const payload) or to set.
template <typename Payload>
std::array<decltype(&std::declval<Payload&>().Qty), kNumbers> numbersOf(Payload& p) {
  // The position here is the number's bit in the mask and its rank among the stored numbers, for
  // writing and reading alike. The mask is one byte, so it has room for eight numbers.
  return {&p.OrigQty, &p.Qty, &p.FilledQty, &p.LeavesQty, &p.Price, &p.Fee};
}

template <typename T>
void append(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Copies the bytes out because a value can start at any offset, where a direct cast could read a
// misaligned address.
template <typename T>
T readAt(const std::string& data, std::size_t at) {
  T value;
  std::memcpy(&value, data.data() + at, sizeof(T));
  return value;
}

}  // namespace

PackedPayload::PackedPayload(const OrderPayload& p) {
  // Must follow the order of the Text enum, since texts() hands the pieces back by that index.
  const std::array<const std::string*, kTexts> texts{&p.OrderID, &p.AccountID, &p.Symbol,
                                                     &p.Side,    &p.FeeAsset,  &p.Status};
  std::size_t textBytes = 0;
  for (const std::string* t : texts) textBytes += t->size();
  // The total bounds every end, so 65535 bytes of text still fit two-byte ends and 65536 need
  // four.
  const bool wide = textBytes > std::numeric_limits<std::uint16_t>::max();
  // A number is kept unless its bits are all 0, so that -0 stays -0.
  unsigned char mask = 0;
  const auto numbers = numbersOf(p);
  for (std::size_t i = 0; i < kNumbers; ++i) {
    if (std::bit_cast<std::uint64_t>(*numbers[i]) != 0) mask |= static_cast<unsigned char>(1 << i);
  }
  data_.reserve(2 + sizeof(double) * static_cast<std::size_t>(std::popcount(mask)) +
                (kTexts - 1) * (wide ? 4 : 2) + textBytes);
  data_ += static_cast<char>(mask);
  data_ += static_cast<char>((p.ReduceOnly ? kReduceOnly : 0) | (p.PostOnly ? kPostOnly : 0) |
                             (wide ? kWideEnds : 0));
  for (std::size_t i = 0; i < kNumbers; ++i) {
    if ((mask & (1 << i)) != 0) append(data_, *numbers[i]);
  }
  std::size_t end = 0;
  // Ends are running totals: texts of 3, 0 and 4 bytes store 3, 3 and 7.
  for (std::size_t i = 0; i + 1 < kTexts; ++i) {
    end += texts[i]->size();
    if (wide) {
      append(data_, static_cast<std::uint32_t>(end));
    } else {
      append(data_, static_cast<std::uint16_t>(end));
    }
  }
  for (const std::string* t : texts) data_ += *t;
  if (!p.Meta.empty()) meta_ = std::make_unique<std::map<std::string, std::string>>(p.Meta);
}

std::array<std::string_view, PackedPayload::kTexts> PackedPayload::texts() const {
  const auto numbers =
      static_cast<std::size_t>(std::popcount(static_cast<unsigned char>(data_[0])));
  // With only Qty 2 and Price 5 set, the mask is 18 (bits 1 and 4), so the ends start at 2 + 16 =
  // 18 and, at two bytes each, the texts at 28.
  const std::size_t endsAt = 2 + sizeof(double) * numbers;
  const bool wide = (data_[1] & kWideEnds) != 0;
  const std::size_t endSize = wide ? 4 : 2;
  const std::size_t textsAt = endsAt + (kTexts - 1) * endSize;
  const std::string_view all = std::string_view(data_).substr(textsAt);
  std::array<std::string_view, kTexts> out;
  std::size_t begin = 0;
  for (std::size_t t = 0; t < kTexts; ++t) {
    const std::size_t at = endsAt + t * endSize;
    // The last text has no stored end and runs to the end of the string.
    const std::size_t end = t + 1 == kTexts ? all.size()
                            : wide          ? readAt<std::uint32_t>(data_, at)
                                            : readAt<std::uint16_t>(data_, at);
    out[t] = all.substr(begin, end - begin);
    begin = end;
  }
  return out;
}

OrderPayloadView PackedPayload::view() const {
  const std::array<std::string_view, kTexts> t = texts();
  OrderPayloadView p{.OrderID = t[kOrderID],
                     .AccountID = t[kAccountID],
                     .Symbol = t[kSymbol],
                     .Side = t[kSide],
                     .ReduceOnly = (data_[1] & kReduceOnly) != 0,
                     .PostOnly = (data_[1] & kPostOnly) != 0,
                     .FeeAsset = t[kFeeAsset],
                     .Status = t[kStatus],
                     .Meta = meta_.get()};
  const auto mask = static_cast<unsigned char>(data_[0]);
  std::size_t at = 2;
  const auto numbers = numbersOf(p);
  for (std::size_t i = 0; i < kNumbers; ++i) {
    // A number left out takes no bytes, so the offset moves only past stored ones.
    if ((mask & (1 << i)) == 0) continue;
    *numbers[i] = readAt<double>(data_, at);
    at += sizeof(double);
  }
  return p;
}

OrderPayload PackedPayload::unpack() const {
  return ownedCopy(view());
}

}  // namespace sandbox
