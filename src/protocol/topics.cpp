#include "protocol/topics.h"

#include <initializer_list>

namespace sandbox {
namespace {

std::string joinWords(std::string_view family, std::initializer_list<std::string_view> words) {
  std::size_t size = family.size() + words.size();
  for (const std::string_view word : words) size += word.size();
  std::string topic;
  topic.reserve(size);
  topic.append(family);
  for (const std::string_view word : words) {
    topic.push_back('.');
    topic.append(word);
  }
  return topic;
}

}  // namespace

std::string marketTopic(std::string_view venue, std::string_view symbol, std::string_view kind) {
  return joinWords("market", {venue, symbol, kind});
}

std::string positionTopic(std::string_view venue, std::string_view routeId,
                          std::string_view symbol) {
  return joinWords("position", {venue, routeId, symbol});
}

std::string accountTopic(std::string_view venue, std::string_view accountId) {
  return joinWords("account", {venue, accountId});
}

std::array<std::string, 3> subscriptionPatterns(std::string_view venue) {
  return {joinWords("order", {venue, ">"}), joinWords("changes", {venue, ">"}),
          joinWords("expiry", {venue, ">"})};
}

}  // namespace sandbox
