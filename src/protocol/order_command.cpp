#include "protocol/order_command.h"

namespace sandbox {
namespace {

std::string withoutSuffix(std::string_view topic, std::string_view suffix) {
  if (topic.ends_with(suffix)) topic.remove_suffix(suffix.size());
  return std::string(topic);
}

}  // namespace

CommandTarget targetOf(std::string_view topic) {
  constexpr std::string_view kExpiry = "expiry.";
  if (topic.starts_with(kExpiry)) {
    return {CommandKind::Expiry, "order." + std::string(topic.substr(kExpiry.size())), "expiry"};
  }
  if (topic.ends_with(".cancel")) {
    return {CommandKind::Cancel, withoutSuffix(topic, ".cancel"), "cancel"};
  }
  if (topic.ends_with(".reprice")) {
    return {CommandKind::Reprice, withoutSuffix(topic, ".reprice"), "reprice"};
  }
  if (topic.ends_with(".resize")) {
    return {CommandKind::Resize, withoutSuffix(topic, ".resize"), "resize"};
  }
  return {CommandKind::Place, std::string(topic), "place"};
}

bool asksSomething(const CommandTarget& target, const OrderPayload& payload) {
  return target.kind != CommandKind::Place || payload.Status == "new";
}

}  // namespace sandbox
