#include "hub_protocol.h"

#include <simdjson.h>

#include <optional>

#include "base/log.h"
#include "json/reader.h"
#include "protocol/envelope.h"

namespace sandbox::devhub {
namespace {

struct Frame {
  std::string cmd;
  std::optional<std::string> topic;
  std::optional<std::string> body;
  std::string bodyTopic;
};

constexpr JsonField<Frame> kBodyFields[] = {
    {"topic", readMember<&Frame::bodyTopic, readString>},
};

// Keeps the body whole and takes its topic out of it on the way.
Result<void> readBody(JsonValue value, Frame& frame) {
  if (value.is_null()) return {};
  if (!value.is_object()) return std::unexpected(kindError("object", value));
  frame.body.emplace();
  if (auto raw = readRaw(value, *frame.body); !raw) return raw;
  return readObject(value, frame, kBodyFields);
}

constexpr JsonField<Frame> kFrameFields[] = {
    {"cmd", readMember<&Frame::cmd, readString>},
    {"topic", readMember<&Frame::topic, readString>},
    {"body", readBody},
};

}  // namespace

Result<HubCommand> decodeHubFrame(std::string_view text, simdjson::dom::parser& parser) {
  const auto value = parseJson(parser, text);
  if (!value) return std::unexpected(value.error());
  Frame frame;
  if (auto read = readObject(*value, frame, kFrameFields); !read) {
    return std::unexpected(read.error());
  }
  if (frame.cmd == "sub") {
    if (!frame.topic) return fail("sub without a topic");
    return SubscribeCommand{std::move(*frame.topic)};
  }
  if (frame.cmd == "pub") {
    if (!frame.body) return fail("pub without a body");
    return PublishCommand{std::move(frame.bodyTopic), std::move(*frame.body)};
  }
  return fail("unknown command " + quote(frame.cmd));
}

std::string encodeHandshakeReply(std::string_view cid) {
  Envelope reply = envelope("devhub", "ack", "", "null");
  reply.Ack = AckMeta{.ForID = "", .Status = "ok", .Reason = std::string(cid)};
  std::string text;
  encodeEnvelope(reply, text);
  return text;
}

}  // namespace sandbox::devhub
