#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace sandbox::devhub {

// {"cmd":"sub","topic":PATTERN}
struct SubscribeCommand {
  std::string pattern;
};

// {"cmd":"pub","body":ENVELOPE}: the body's text as it came in the frame, and its "topic".
struct PublishCommand {
  std::string topic;
  std::string_view body;
};

using HubCommand = std::variant<SubscribeCommand, PublishCommand>;

// Reads the frames of one client with the usual JSON rules (member names without regard to
// case, unknown members ignored, the last of repeated members wins). The command word is
// compared exactly. The whole frame is checked as JSON, but a body is forwarded as it was
// written, never written anew.
class HubFrameReader {
 public:
  // What a publish command gives lives until the next read.
  Result<HubCommand> read(std::string_view text);

 private:
  simdjson::dom::parser parser_;
  // The frame with its bytes that are not UTF-8 replaced by U+FFFD, when it has some.
  std::string repaired_;
};

// The first message on every connection: an envelope whose ack carries the connection's cid
// as its reason.
std::string encodeHandshakeReply(std::string_view cid);

}  // namespace sandbox::devhub
