#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace sandbox {

// The last market price, shared by the market feed (its only writer) and the order and
// position tasks: one atomic word holding the bits of a double.
class MarketPrice {
 public:
  explicit MarketPrice(double price) : bits_(std::bit_cast<std::uint64_t>(price)) {}

  void store(double price) { bits_.store(std::bit_cast<std::uint64_t>(price)); }
  double load() const { return std::bit_cast<double>(bits_.load()); }

 private:
  std::atomic<std::uint64_t> bits_;
};

}  // namespace sandbox
