#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>

namespace sandbox {

// Fills a buffer from the system's cryptographic random source.
void cryptoRandomBytes(void* buffer, std::size_t size);

// The one pseudo-random source of the process, seeded unpredictably at every start and safe
// to use from any thread.
class RandomSource {
 public:
  RandomSource();

  double uniform();                      // [0, 1)
  double normal();                       // standard normal
  std::uint64_t below(std::uint64_t n);  // [0, n); n must be > 0

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
  std::normal_distribution<double> normal_;
};

RandomSource& randomSource();

}  // namespace sandbox
