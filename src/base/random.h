#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

namespace sandbox {

// Fills a buffer from the system's cryptographic random source.
void cryptoRandomBytes(void* buffer, std::size_t size);

// The seed of one named stream of draws under a run's seed: the same seed and name give the same
// seed, and different names give unrelated ones, so each consumer draws its own sequence
// whatever the others draw.
std::uint64_t streamSeed(std::uint64_t seed, std::string_view stream);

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
