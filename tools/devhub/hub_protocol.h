#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace simdjson::dom {
class parser;
}

namespace sandbox::devhub {

// {"cmd":"sub","topic":PATTERN}
struct SubscribeCommand {
  std::string pattern;
};

// {"cmd":"pub","body":ENVELOPE}: the body as compact JSON and the body's "topic".
struct PublishCommand {
  std::string topic;
  std::string body;
};

using HubCommand = std::variant<SubscribeCommand, PublishCommand>;

// Reads one frame from a client with the usual JSON rules (member names without regard to
// case, unknown members ignored). The command word is compared exactly.
Result<HubCommand> decodeHubFrame(std::string_view text, simdjson::dom::parser& parser);

// The first message on every connection: an envelope whose ack carries the connection's cid
// as its reason.
std::string encodeHandshakeReply(std::string_view cid);

}  // namespace sandbox::devhub
