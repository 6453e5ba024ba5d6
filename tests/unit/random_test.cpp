/*
 * Draws from random sources and checks them by range and rough statistics when no seed is given,
 * and against each other when one is. No expected sequence is written out: equal seeds have to
 * agree draw by draw, different ones have to part. Stream seeds are compared as numbers first,
 * then through the sources built from them.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace sandbox {
namespace {

TEST(RandomSource, DrawsStayInTheirRanges) {
  RandomSource random;
  std::array<int, 7> seen{};
  double sum = 0;
  double squares = 0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    const double u = random.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const std::uint64_t k = random.below(seen.size());
    // Has to stop the test before seen[k] is touched, since a k of 7 would write past the array.
    ASSERT_LT(k, seen.size());
    ++seen[k];
    const double z = random.normal();
    sum += z;
    squares += z * z;
  }
  // An even spread puts about 2857 draws in each of the 7 buckets, so an empty one points to a
  // value that is never drawn.
  for (const int count : seen) EXPECT_GT(count, 0);
  EXPECT_EQ(random.below(1), 0u);
  // Mean 0 and variance 1, with bounds far outside what 20000 draws can miss.
  EXPECT_LT(std::abs(sum / kDraws), 0.1);
  EXPECT_NEAR(squares / kDraws, 1.0, 0.1);
}

TEST(RandomSource, EachSourceIsSeededDifferently) {
  RandomSource a;
  RandomSource b;
  // Drawn from nearly the whole 64-bit range, so that a match by chance is all but impossible.
  EXPECT_NE(a.below(UINT64_MAX), b.below(UINT64_MAX));
}

TEST(RandomSource, TheSameSeedDrawsTheSameNumbers) {
  RandomSource a(42);
  RandomSource b(42);
  RandomSource c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const double u = a.uniform();
    EXPECT_EQ(u, b.uniform());
    EXPECT_EQ(a.normal(), b.normal());
    EXPECT_EQ(a.below(1000), b.below(1000));
    differs = differs || u != c.uniform();
  }
  EXPECT_TRUE(differs);
}

TEST(RandomSource, EachNamedStreamOfASeedDrawsItsOwnRepeatableSequence) {
  EXPECT_EQ(streamSeed(7, "market"), streamSeed(7, "market"));
  EXPECT_NE(streamSeed(7, "market"), streamSeed(7, "funding"));
  EXPECT_NE(streamSeed(7, "market"), streamSeed(8, "market"));
  EXPECT_NE(streamSeed(7, "orders/a"), streamSeed(7, "orders/b"));
  RandomSource first(streamSeed(7, "market"));
  RandomSource again(streamSeed(7, "market"));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(first.uniform(), again.uniform());
}

}  // namespace
}  // namespace sandbox
