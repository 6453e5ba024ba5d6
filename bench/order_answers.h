#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace sandbox::bench {

// What the load driver reads of a message from the hub, taken from one parse of its text: the
// envelope's type, topic and timestamp, and for an order update its payload's status and order
// id. The views live until the parser's next parse.
struct Answer {
  std::string_view type;
  std::string_view topic;
  std::int64_t ts = 0;
  std::string_view status;
  std::string_view orderId;

  // An order update with the status, published under the topic word of that status.
  bool isOrderUpdate(std::string_view word) const;
};

// Nothing when the text is not an envelope with a type and a topic.
std::optional<Answer> readAnswer(std::string_view text, simdjson::dom::parser& parser);

}  // namespace sandbox::bench
