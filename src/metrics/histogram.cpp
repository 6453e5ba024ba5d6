/*
 * Sorts latencies into buckets with lock-free adds and sums them up for a scrape. Each observation
 * adds to one bucket, and read builds the cumulative counts.
 */
#include "metrics/histogram.h"

#include <algorithm>

namespace sandbox {

namespace {

// The bounds in whole nanoseconds, so that an observation compares integers only.
constexpr std::array<std::int64_t, kLatencyBuckets.size()> kBucketNanos = [] {
  std::array<std::int64_t, kLatencyBuckets.size()> nanos{};
  for (std::size_t i = 0; i < nanos.size(); ++i) {
    // Adding 0.5 rounds, so a product just under 50000 does not truncate to 49999.
    nanos[i] = static_cast<std::int64_t>(kLatencyBuckets[i] * 1e9 + 0.5);
  }
  return nanos;
}();

}  // namespace

void LatencyHistogram::observe(std::chrono::nanoseconds latency) {
  // A negative latency counts as zero; cast to unsigned it would swell the sum.
  const std::int64_t nanos = std::max<std::int64_t>(latency.count(), 0);
  // Bounds are inclusive: exactly 1 ms lands in the 0.001 bucket, and anything over 10 s in the
  // last.
  const auto bucket =
      std::lower_bound(kBucketNanos.begin(), kBucketNanos.end(), nanos) - kBucketNanos.begin();
  buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
  sumNanos_.fetch_add(static_cast<std::uint64_t>(nanos), std::memory_order_relaxed);
}

LatencyHistogram::Reading LatencyHistogram::read() const {
  Reading r;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    r.cumulative[i] = running;
  }
  // The total comes from the same loads, so it is never below a bucket's cumulative count.
  r.count = running + buckets_.back().load(std::memory_order_relaxed);
  r.sumSeconds = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
  return r;
}

}  // namespace sandbox
