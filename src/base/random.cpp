#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace sandbox {

void cryptoRandomBytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel always has entropy for getrandom once booted
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::uint64_t streamSeed(std::uint64_t seed, std::string_view stream) {
  // FNV-1a of the name, mixed with the seed by SplitMix64's finaliser.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : stream) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  std::uint64_t z = seed ^ hash;
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

RandomSource::RandomSource() {
  std::uint32_t seed[8];
  cryptoRandomBytes(seed, sizeof seed);
  std::seed_seq sequence(std::begin(seed), std::end(seed));
  engine_.seed(sequence);
}

RandomSource::RandomSource(std::uint64_t seed) : engine_(seed) {}

double RandomSource::uniform() {
  // The top 53 bits as a fraction: never 1.0, unlike generate_canonical on some libraries.
  return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

double RandomSource::normal() {
  return normal_(engine_);
}

std::uint64_t RandomSource::below(std::uint64_t n) {
  return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_);
}

}  // namespace sandbox
