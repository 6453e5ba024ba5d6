/*
 * Turns a client's frame into a command and builds the greeting sent to it. A frame is repaired if
 * its UTF-8 is broken, parsed, read into a Frame by the field tables, and then checked for what
 * its command needs. The body is cut out of the frame's text instead of being encoded again.
 */
#include "hub_protocol.h"

#include <simdjson.h>

#include <optional>

#include "base/log.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "member_text.h"
#include "protocol/envelope.h"

namespace sandbox::devhub {
namespace {

struct Frame {
  std::string cmd;
  // Optional, so that a missing topic differs from an empty one.
  std::optional<std::string> topic;
  bool hasBody = false;
  std::string bodyTopic;
};

constexpr JsonField<Frame> kBodyFields[] = {
    {"topic", readMember<&Frame::bodyTopic, readString>},
};

// Takes the body's topic; the body's text is taken from the frame afterwards.
Result<void> readBody(JsonValue value, Frame& frame) {
  // A null body counts as none, so a pub with only that is refused.
  if (value.is_null()) return {};
  if (!value.is_object()) return std::unexpected(kindError("object", value));
  frame.hasBody = true;
  return readObject(value, frame, kBodyFields);
}

constexpr JsonField<Frame> kFrameFields[] = {
    {"cmd", readMember<&Frame::cmd, readString>},
    {"topic", readMember<&Frame::topic, readString>},
    {"body", readBody},
};

// The text of the body that readBody read: the last member named "body" that is not null.
std::string_view bodyText(std::string_view text, simdjson::dom::object frame) {
  MemberTexts members(text, frame.size());
  std::string_view body;
  for (const auto [name, value] : frame) {
    // Called for every member, wanted or not, to keep the texts in step with the parsed members.
    const std::string_view member = members.next();
    if (equalsIgnoringAsciiCase(name, "body") && !value.is_null()) body = member;
  }
  return body;
}

}  // namespace

Result<HubCommand> HubFrameReader::read(std::string_view text) {
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    repaired_ = replaceInvalidUtf8(text);
    // From here on the body is cut from repaired_. For a valid frame it points into the caller's
    // text, which must then outlive the command.
    text = repaired_;
  }
  const auto value = parseJson(parser_, text);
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
    if (!frame.hasBody) return fail("pub without a body");
    // The unchecked access holds because a cmd was read, which only an object can supply.
    return PublishCommand{std::move(frame.bodyTopic),
                          bodyText(text, value->get_object().value_unsafe())};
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
