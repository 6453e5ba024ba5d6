#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace sandbox {

// A double shared between tasks: one atomic word holding its bits.
class AtomicDouble {
 public:
  explicit AtomicDouble(double value) : bits_(std::bit_cast<std::uint64_t>(value)) {}

  void store(double value) { bits_.store(std::bit_cast<std::uint64_t>(value)); }
  double load() const { return std::bit_cast<double>(bits_.load()); }

 private:
  std::atomic<std::uint64_t> bits_;
};

}  // namespace sandbox
