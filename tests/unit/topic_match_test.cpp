/*
 * Checks topicMatches against a table of patterns and topics made of words separated by dots.
 */
#include "protocol/topic_match.h"

#include <gtest/gtest.h>

#include <string>

namespace sandbox {
namespace {

TEST(TopicMatchTest, PatternsMatchWordByWord) {
  // A * stands for exactly one word and a final > for one or more, so order.sandbox.> does not
  // match order.sandbox itself. An empty word counts as a word, which is why the same pattern
  // matches a topic that ends in a dot after sandbox. A > anywhere but at the end is plain text,
  // and letter case matters.
  const struct {
    std::string pattern;
    std::string topic;
    bool matches;
  } cases[] = {
      {"order.sandbox.x", "order.sandbox.x", true},
      {"order.sandbox.x", "order.sandbox.y", false},
      {"order.sandbox.x", "order.sandbox", false},
      {"order.sandbox", "order.sandbox.x", false},
      {"order.sandbox.>", "order.sandbox.x", true},
      {"order.sandbox.>", "order.sandbox.x.cancel", true},
      {"order.sandbox.>", "order.sandbox", false},
      {"order.sandbox.>", "order.sandboxx.x", false},
      {"order.sandbox.>", "order.sandbox.", true},
      {">", "market", true},
      {">", "market.sandbox.BTC-USD.ticker", true},
      {"market.*.BTC-USD.ticker", "market.sandbox.BTC-USD.ticker", true},
      {"market.*.BTC-USD.ticker", "market.a.b.BTC-USD.ticker", false},
      {"market.*.*.*", "market.sandbox.BTC-USD.trade", true},
      {"market.*.*.*", "market.sandbox.BTC-USD", false},
      {"*", "market", true},
      {"*", "market.sandbox", false},
      {"*.>", "market.sandbox", true},
      {"*.>", "market", false},
      {"order.>.x", "order.>.x", true},
      {"order.>.x", "order.a.x", false},
      {"order.*", "order.", true},
      {"", "", true},
      {"", "order", false},
      {"Order.sandbox.>", "order.sandbox.x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topicMatches(c.pattern, c.topic), c.matches)
        << "pattern " << c.pattern << " topic " << c.topic;
  }
}

}  // namespace
}  // namespace sandbox
