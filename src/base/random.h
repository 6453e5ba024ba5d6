#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace sandbox {

// Fills a buffer from the system's cryptographic random source.
void cryptoRandomBytes(void* buffer, std::size_t size);

// A pseudo-random source, seeded unpredictably when made unless a seed is given. It takes no
// lock: whoever owns one draws from it on one thread only (the service's, on the io thread).
class RandomSource {
 public:
  RandomSource();
  // The same seed draws the same numbers: for tests and replays that must repeat.
  explicit RandomSource(std::uint64_t seed);

  double uniform();                      // [0, 1)
  double normal();                       // standard normal
  std::uint64_t below(std::uint64_t n);  // [0, n); n must be > 0

 private:
  std::mt19937_64 engine_;
  std::normal_distribution<double> normal_;
};

}  // namespace sandbox
