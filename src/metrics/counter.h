#pragma once

#include <array>
#include <atomic>
#include <cstddef>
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

// One counter per value of an enum whose values are 0 to Size - 1: a family with one label
// from a fixed set, found by index, never by name.
template <typename Enum, std::size_t Size>
class EnumCounters {
 public:
  void add(Enum e, std::uint64_t n = 1) { counters_[static_cast<std::size_t>(e)].add(n); }
  std::uint64_t value(Enum e) const { return counters_[static_cast<std::size_t>(e)].value(); }

 private:
  std::array<Counter, Size> counters_{};
};

// A sum that only goes up, of amounts that need not be whole (money deposited).
class AmountCounter {
 public:
  void add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  double value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// A value that goes up and down, set by its one writer and read by a scrape.
class Gauge {
 public:
  void set(double value) { value_.store(value, std::memory_order_relaxed); }
  double value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

}  // namespace sandbox
