/*
 * Recognises the venue's order updates among hub envelopes. One table ties each status word to its
 * topic suffix and enum value, and both decoding and the way back to a word read it. Decoding
 * checks the envelope type, then the payload, then the table, and fills action and message only
 * for exceptions.
 */
#include "order_updates.h"

#include <simdjson.h>

#include <array>
#include <utility>

#include "json/reader.h"

namespace sandbox::ctl {
namespace {

struct StatusForm {
  std::string_view word;
  std::string_view topicSuffix;
  UpdateStatus status;
};

// "partial" and "filled" share a suffix, so the topic alone cannot tell whether an order is
// complete.
constexpr std::array<StatusForm, 5> kStatuses{{
    {"open", ".open", UpdateStatus::Open},
    {"partial", ".filled", UpdateStatus::Partial},
    {"filled", ".filled", UpdateStatus::Filled},
    {"cancelled", ".cancelled", UpdateStatus::Cancelled},
    {"exception", ".exception", UpdateStatus::Exception},
}};

// A meta entry as text: a JSON string's content, any other value's JSON.
std::string metaText(const OrderPayload& payload, std::string_view key,
                     simdjson::dom::parser& parser) {
  const auto it = payload.Meta.find(std::string(key));
  if (it == payload.Meta.end()) return "";
  std::string text;
  const auto value = parseJson(parser, it->second);
  // A meta value of 5 is not a JSON string and comes back as "5"; text that does not parse is
  // returned unchanged too.
  if (!value || !readString(*value, text)) return it->second;
  return text;
}

}  // namespace

std::optional<OrderUpdate> decodeOrderUpdate(const Envelope& env, simdjson::dom::parser& parser) {
  if (env.Type != "order") return std::nullopt;
  auto payload = decodeOrderPayload(env.Payload, parser);
  if (!payload) return std::nullopt;
  for (const StatusForm& form : kStatuses) {
    if (payload->Status != form.word || !env.Topic.ends_with(form.topicSuffix)) continue;
    // From "order.sim.main.BTC.filled" the 7 characters of ".filled" are cut, leaving
    // "order.sim.main.BTC". The payload is moved here, so later reads go through the update.
    OrderUpdate update{.status = form.status,
                       .baseTopic = std::string(
                           env.Topic.view().substr(0, env.Topic.size() - form.topicSuffix.size())),
                       .payload = std::move(*payload)};
    if (update.status == UpdateStatus::Exception) {
      update.action = metaText(update.payload, "action", parser);
      update.message = metaText(update.payload, "message", parser);
    }
    return update;
  }
  return std::nullopt;
}

// A partial fill is not final, as more fills can follow.
bool isFinal(UpdateStatus status) {
  return status == UpdateStatus::Filled || status == UpdateStatus::Cancelled ||
         status == UpdateStatus::Exception;
}

std::string_view statusWord(UpdateStatus status) {
  for (const StatusForm& form : kStatuses) {
    if (form.status == status) return form.word;
  }
  return "";
}

}  // namespace sandbox::ctl
