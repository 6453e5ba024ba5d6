#include "async/ring_buffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace sandbox {
namespace {

// Puts and takes at both ends in a fixed pseudo-random mix, across wrap-arounds
// and growth, and compares every item taken with a deque doing the same. The items own heap
// memory, so a slot moved twice or lost shows up.
TEST(RingBuffer, KeepsOrderAcrossWrapAroundAndGrowth) {
  RingBuffer<std::string> ring;
  std::deque<std::string> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    const unsigned action = rng() % 10;
    const std::string item = "item-with-a-long-enough-text-" + std::to_string(step);
    if (action < 4 || model.empty()) {
      ring.push_back(std::string(item));
      model.push_back(item);
    } else if (action < 5) {
      ring.push_front(std::string(item));
      model.push_front(item);
    } else if (action < 6) {
      ASSERT_EQ(ring.back(), model.back()) << "step " << step;
      ASSERT_EQ(ring.pop_back(), model.back()) << "step " << step;
      model.pop_back();
    } else {
      ASSERT_EQ(ring.front(), model.front()) << "step " << step;
      ASSERT_EQ(ring.pop_front(), model.front()) << "step " << step;
      model.pop_front();
    }
    ASSERT_EQ(ring.size(), model.size());
  }
  while (!model.empty()) {
    EXPECT_EQ(ring.pop_front(), model.front());
    model.pop_front();
  }
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace sandbox
