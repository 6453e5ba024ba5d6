#include "hub/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace sandbox {
namespace {

using namespace std::chrono_literals;

TEST(ReconnectBackoff, DoublesUpToTheMaximumWithJitter) {
  ReconnectBackoff backoff(500, 30000);
  const std::vector<std::int64_t> waits = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (const std::int64_t want : waits) {
    EXPECT_EQ(backoff.next(1s, 0.5), std::chrono::milliseconds(want));
  }
  ReconnectBackoff jitter(1000, 1000);
  EXPECT_EQ(jitter.next(1s, 0.0), 900ms);
  EXPECT_EQ(jitter.next(1s, 0.999999), 1099ms);
  EXPECT_EQ(jitter.next(1s, 0.25), 950ms);
}

TEST(ReconnectBackoff, ResetsAfterALongAttempt) {
  ReconnectBackoff backoff(500, 30000);
  for (int i = 0; i < 3; ++i) (void)backoff.next(1s, 0.5);
  // The backoff had reached 4000: after a long attempt the wait is from the base again, and
  // the next one 1000.
  EXPECT_EQ(backoff.next(60s, 0.5), 500ms);
  // Exactly ten seconds does not reset.
  EXPECT_EQ(backoff.next(10s, 0.5), 1000ms);
  EXPECT_EQ(backoff.next(10s + 1ms, 0.5), 500ms);
}

TEST(ReconnectBackoff, MaximumBelowTheBase) {
  ReconnectBackoff backoff(1000, 300);
  EXPECT_EQ(backoff.next(1s, 0.5), 1000ms);
  EXPECT_EQ(backoff.next(1s, 0.5), 300ms);
  EXPECT_EQ(backoff.next(1s, 0.5), 300ms);
  EXPECT_EQ(backoff.next(11s, 0.5), 1000ms);
}

}  // namespace
}  // namespace sandbox
