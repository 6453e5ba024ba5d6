/*
 * Picks the few fields the load driver needs out of a hub message with one JSON parse, and tells
 * whether they form an order update of a given status. A missing type or topic rejects the
 * message, while missing payload fields are left empty and simply fail the later status test.
 */
#include "order_answers.h"

namespace sandbox::bench {
namespace {

std::string_view textOrEmpty(simdjson::simdjson_result<simdjson::dom::element> member) {
  std::string_view text;
  return member.get(text) == simdjson::SUCCESS ? text : std::string_view();
}

}  // namespace

// The dot keeps "unfilled" from matching "filled". The size test must precede the index, which
// would wrap if the topic were the word alone.
bool Answer::isOrderUpdate(std::string_view word) const {
  return type == "order" && status == word && topic.ends_with(word) && topic.size() > word.size() &&
         topic[topic.size() - word.size() - 1] == '.';
}

std::optional<Answer> readAnswer(std::string_view text, simdjson::dom::parser& parser) {
  simdjson::dom::object envelope;
  if (parser.parse(text.data(), text.size()).get(envelope) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  Answer answer;
  if (envelope["type"].get(answer.type) != simdjson::SUCCESS ||
      envelope["topic"].get(answer.topic) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  // Absent or of another kind, these stay empty: the message is then no update the driver
  // counts.
  if (std::int64_t ts = 0; envelope["ts"].get(ts) == simdjson::SUCCESS) answer.ts = ts;
  simdjson::dom::object payload;
  if (envelope["payload"].get(payload) == simdjson::SUCCESS) {
    answer.status = textOrEmpty(payload["status"]);
    answer.orderId = textOrEmpty(payload["order_id"]);
  }
  return answer;
}

}  // namespace sandbox::bench
