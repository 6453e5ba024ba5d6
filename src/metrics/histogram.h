#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sandbox {

// The upper bounds, in seconds, of the latency histograms: from 50 µs to 10 s, roughly three
// to a decade, which covers an order's trip inside the service and an admin request alike.
inline constexpr std::array<double, 16> kLatencyBuckets{
    0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
    0.025,   0.05,   0.1,     0.25,   0.5,   1,      2.5,   10};

// A latency histogram with the buckets above. Observed from any thread without a lock; a
// scrape that runs beside an observation may see its count a moment before its sum.
class LatencyHistogram {
 public:
  void observe(std::chrono::nanoseconds latency);

  // What a scrape shows: the cumulative count of each bucket, the total count and the sum.
  struct Reading {
    std::array<std::uint64_t, kLatencyBuckets.size()> cumulative{};
    std::uint64_t count = 0;
    double sumSeconds = 0;
  };
  Reading read() const;

 private:
  std::array<std::atomic<std::uint64_t>, kLatencyBuckets.size() + 1> buckets_{};  // last: +Inf
  std::atomic<std::uint64_t> sumNanos_{0};
};

}  // namespace sandbox
