#include "protocol/order_command.h"

#include <array>
#include <utility>

namespace sandbox {
namespace {

constexpr std::string_view kExpiryPrefix = "expiry.";
constexpr std::string_view kOrderPrefix = "order.";

// The commands that name what they ask at the end of an order's topic.
constexpr std::array<std::pair<CommandKind, std::string_view>, 3> kSuffixed{{
    {CommandKind::Cancel, "cancel"},
    {CommandKind::Reprice, "reprice"},
    {CommandKind::Resize, "resize"},
}};

// ".cancel" and the like, at the end of the topic.
bool endsWithWord(std::string_view topic, std::string_view word) {
  return topic.size() > word.size() && topic.ends_with(word) &&
         topic[topic.size() - word.size() - 1] == '.';
}

}  // namespace

CommandKind commandKindOf(std::string_view topic) {
  if (topic.starts_with(kExpiryPrefix)) return CommandKind::Expiry;
  for (const auto& [kind, word] : kSuffixed) {
    if (endsWithWord(topic, word)) return kind;
  }
  return CommandKind::Place;
}

CommandTarget targetOf(TopicText& topic) {
  const CommandKind kind = commandKindOf(topic);
  std::string_view base = topic;
  if (kind == CommandKind::Expiry) {
    topic = TopicText::joined({kOrderPrefix, base.substr(kExpiryPrefix.size())});
    return {kind, topic, "expiry"};
  }
  for (const auto& [suffixed, word] : kSuffixed) {
    if (suffixed == kind) {
      base.remove_suffix(word.size() + 1);
      return {kind, base, word};
    }
  }
  return {kind, base, "place"};
}

bool asksSomething(CommandKind kind, const OrderPayload& payload) {
  return kind != CommandKind::Place || payload.Status == "new";
}

}  // namespace sandbox
