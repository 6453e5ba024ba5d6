/*
 * Builds topic names and subscription patterns by joining their parts with dots, without checking
 * or escaping the parts.
 */
#include "protocol/topics.h"

namespace sandbox {

TopicText marketTopic(std::string_view venue, std::string_view symbol, std::string_view kind) {
  return TopicText::joined({"market.", venue, ".", symbol, ".", kind});
}

TopicText positionTopic(std::string_view venue, std::string_view routeId, std::string_view symbol) {
  return TopicText::joined({"position.", venue, ".", routeId, ".", symbol});
}

TopicText accountTopic(std::string_view venue, std::string_view accountId) {
  return TopicText::joined({"account.", venue, ".", accountId});
}

// Venue "abc" gives "order.abc.>", "changes.abc.>" and "expiry.abc.>". The dot before ">" keeps
// venue "abcd" from matching.
std::array<std::string, 3> subscriptionPatterns(std::string_view venue) {
  const auto pattern = [&](std::string_view family) {
    return TopicText::joined({family, ".", venue, ".>"}).str();
  };
  return {pattern("order"), pattern("changes"), pattern("expiry")};
}

}  // namespace sandbox
