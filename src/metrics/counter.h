#pragma once

#include <atomic>
#include <cstdint>

namespace sandbox {

// A count that only goes up. Bumped from any thread without a lock: a relaxed atomic add, since a
// scrape needs each count whole, not in step with the others.
class Counter {
 public:
  void add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

}  // namespace sandbox
