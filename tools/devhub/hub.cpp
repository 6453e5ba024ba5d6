/*
 * Keeps a flat list of members and scans it for every operation. A connection joins first, since
 * subscribing is ignored for a subscriber that is not in the list, and leaves at its end.
 */
#include "hub.h"

#include <algorithm>

#include "protocol/topic_match.h"

namespace sandbox::devhub {

std::optional<std::string> Hub::join(Subscriber& subscriber, std::string_view name) {
  if (!name.empty() &&
      std::ranges::any_of(members_, [&](const Member& m) { return m.name == name; })) {
    return std::nullopt;
  }
  // The pointer is not owned: the subscriber must leave before it is destroyed.
  members_.push_back(Member{&subscriber, std::string(name), {}});
  // A refused join uses up no number, and numbers are not reused after a leave.
  return "c-" + std::to_string(++lastCid_);
}

void Hub::leave(const Subscriber& subscriber) {
  std::erase_if(members_, [&](const Member& m) { return m.subscriber == &subscriber; });
}

void Hub::subscribe(const Subscriber& subscriber, std::string pattern) {
  const auto member = std::ranges::find(members_, &subscriber, &Member::subscriber);
  if (member == members_.end() ||
      std::ranges::find(member->patterns, pattern) != member->patterns.end()) {
    return;
  }
  member->patterns.push_back(std::move(pattern));
}

std::size_t Hub::publish(std::string_view topic,
                         const std::shared_ptr<const std::string>& message) const {
  std::size_t reached = 0;
  for (const Member& member : members_) {
    const bool matches = std::ranges::any_of(
        member.patterns, [&](const std::string& pattern) { return topicMatches(pattern, topic); });
    if (!matches) continue;
    // Runs while members_ is being iterated, so deliver must not join or leave.
    member.subscriber->deliver(message);
    ++reached;
  }
  return reached;
}

}  // namespace sandbox::devhub
