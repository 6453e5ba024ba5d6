#include "protocol/order_command.h"

#include <array>
#include <utility>

namespace sandbox {
namespace {

constexpr std::string_view kExpiryPrefix = "expiry.";
constexpr std::string_view kOrderPrefix = "order.";

// The commands that name what they ask at the end of an order's topic, with that word.
using Suffixed = std::pair<CommandKind, std::string_view>;
constexpr std::array<Suffixed, 3> kSuffixed{{
    {CommandKind::Cancel, "cancel"},
    {CommandKind::Reprice, "reprice"},
    {CommandKind::Resize, "resize"},
}};

// The command whose word (".cancel" and the like) ends the topic; none for a placement.
const Suffixed* suffixedCommand(std::string_view topic) {
  for (const Suffixed& command : kSuffixed) {
    const std::string_view word = command.second;
    if (topic.size() > word.size() && topic.ends_with(word) &&
        topic[topic.size() - word.size() - 1] == '.') {
      return &command;
    }
  }
  return nullptr;
}

}  // namespace

CommandKind commandKindOf(std::string_view topic) {
  if (topic.starts_with(kExpiryPrefix)) return CommandKind::Expiry;
  const Suffixed* suffixed = suffixedCommand(topic);
  return suffixed != nullptr ? suffixed->first : CommandKind::Place;
}

CommandTarget targetOf(TopicText& topic) {
  std::string_view base = topic;
  if (base.starts_with(kExpiryPrefix)) {
    topic = TopicText::joined({kOrderPrefix, base.substr(kExpiryPrefix.size())});
    return {CommandKind::Expiry, topic, "expiry"};
  }
  if (const Suffixed* suffixed = suffixedCommand(base)) {
    base.remove_suffix(suffixed->second.size() + 1);
    return {suffixed->first, base, suffixed->second};
  }
  return {CommandKind::Place, base, "place"};
}

bool asksSomething(CommandKind kind, const OrderPayload& payload) {
  return kind != CommandKind::Place || payload.Status == "new";
}

}  // namespace sandbox
