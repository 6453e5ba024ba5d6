/*
 * Checks how topics are joined from their words and which patterns subscriptionPatterns returns
 * for a venue.
 */
#include "protocol/topics.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace sandbox {
namespace {

// Nothing is escaped or refused: the venue v.2 adds a word to its topic, and empty arguments leave
// empty words, so the account topic keeps both its dots.
TEST(TopicsTest, TopicsJoinTheirWordsWithoutEscaping) {
  const struct {
    TopicText topic;
    std::string expected;
  } cases[] = {
      {marketTopic("sandbox", "BTC-USD", "ticker"), "market.sandbox.BTC-USD.ticker"},
      {marketTopic("sandbox", "BTC-USD", "snapshot"), "market.sandbox.BTC-USD.snapshot"},
      {marketTopic("v.2", "BTC/USD", "trade"), "market.v.2.BTC/USD.trade"},
      {positionTopic("sandbox", "r-1", "ETH-USD"), "position.sandbox.r-1.ETH-USD"},
      {accountTopic("sandbox", "account-1"), "account.sandbox.account-1"},
      {accountTopic("", ""), "account.."},
      // Longer than is kept inline.
      {positionTopic(std::string(60, 'v'), "r", "BTC-USD"),
       "position." + std::string(60, 'v') + ".r.BTC-USD"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.topic, c.expected);
}

// Comparing whole arrays fixes the order of the patterns as well as their text.
TEST(TopicsTest, SubscriptionPatternsComeInOrder) {
  EXPECT_EQ(
      subscriptionPatterns("sandbox"),
      (std::array<std::string, 3>{"order.sandbox.>", "changes.sandbox.>", "expiry.sandbox.>"}));
}

}  // namespace
}  // namespace sandbox
