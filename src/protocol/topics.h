#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/inline_text.h"

namespace sandbox {

// A topic, kept inline when it is no longer than the service's own.
using TopicText = InlineText<48>;

// Topics are words joined by dots, built by plain concatenation: a dot inside a venue, symbol
// or id adds words.

// "market.VENUE.SYMBOL.KIND", KIND being the envelope type: "ticker", "snapshot" or "trade".
TopicText marketTopic(std::string_view venue, std::string_view symbol, std::string_view kind);

// "position.VENUE.ROUTE.SYMBOL"
TopicText positionTopic(std::string_view venue, std::string_view routeId, std::string_view symbol);

// "account.VENUE.ACCOUNT"
TopicText accountTopic(std::string_view venue, std::string_view accountId);

// The patterns subscribed to on every connection, in this order: order commands, route
// changes and expiry notices of the venue.
std::array<std::string, 3> subscriptionPatterns(std::string_view venue);

}  // namespace sandbox
