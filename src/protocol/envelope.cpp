/*
 * Turns hub envelopes into JSON and back, wraps them in publish frames, and builds the subscribe
 * frame and the connection's opening headers. On the way out, encodeEnvelope and appendPubFrame
 * both go through writeEnvelope, so a bare envelope and a frame's body have the same form. On the
 * way in, tables pair JSON keys with member readers; readEnvelope sets the payload's element
 * aside, and decodeEnvelope turns it into text. The parser and the output string belong to the
 * caller, and an element is good only until its parser parses again.
 */
#include "protocol/envelope.h"

#include <simdjson.h>

#include <chrono>

#include "json/reader.h"
#include "json/writer.h"
#include "protocol/envelope_id.h"

namespace sandbox {
namespace {

// The version of the hub protocol, carried by every envelope and announced when connecting.
constexpr std::string_view kProtocolVersion = "1.1";

// Room for the header members of an envelope beside its payload.
constexpr std::size_t kEnvelopeOverhead = 256;

void writeStringMap(JsonWriter& writer, const std::map<std::string, std::string>& map) {
  writer.beginObject();
  for (const auto& [key, value] : map) writer.key(key).string(value);
  writer.endObject();
}

// The values are encoded JSON already, so they go in unquoted: a value of 5 under "a" gives "a":5,
// where writeStringMap gives "a":"5". A value that is not one complete JSON value would spoil the
// whole envelope.
void writeRawMap(JsonWriter& writer, const std::map<std::string, std::string>& map) {
  writer.beginObject();
  for (const auto& [key, value] : map) writer.key(key).raw(value);
  writer.endObject();
}

void writeRouting(JsonWriter& writer, const RoutingMeta& routing) {
  writer.beginObject();
  if (!routing.ShardKey.empty()) writer.key("shard_key"_key).string(routing.ShardKey);
  // The optional keeps an explicit false apart from a member that was not set: false is written,
  // nullopt is left out.
  if (routing.Replayable) writer.key("replayable"_key).boolean(*routing.Replayable);
  writer.endObject();
}

void writeAck(JsonWriter& writer, const AckMeta& ack) {
  writer.beginObject();
  writer.key("for_id"_key).string(ack.ForID);
  writer.key("status"_key).string(ack.Status);
  if (!ack.Reason.empty()) writer.key("reason"_key).string(ack.Reason);
  writer.endObject();
}

void writeReplay(JsonWriter& writer, const ReplayMeta& replay) {
  writer.beginObject();
  writer.key("replay_id"_key).string(replay.ReplayID);
  writer.key("original_ts"_key).integer(replay.OriginalTS);
  writer.endObject();
}

void writeEnvelope(JsonWriter& writer, const Envelope& env) {
  writer.beginObject();
  writer.key("id"_key).string(env.ID);
  writer.key("type"_key).string(env.Type);
  writer.key("version"_key).string(env.Version);
  writer.key("ts"_key).integer(env.TS);
  // Zero means not set, here and for the ttl, and is left out; the struct's default of 0 gives the
  // same value back on reading.
  if (env.Seq != 0) writer.key("seq"_key).integer(env.Seq);
  writer.key("source"_key).string(env.Source);
  writer.key("topic"_key).string(env.Topic);
  if (env.Durable) writer.key("durable"_key).boolean(true);
  if (env.TTL != 0) writer.key("ttl"_key).integer(env.TTL);
  if (!env.PersistentMeta.empty())
    writeRawMap(writer.key("persistent_meta"_key), env.PersistentMeta);
  if (env.Routing) writeRouting(writer.key("routing"_key), *env.Routing);
  // Goes in unescaped and without a condition, so Payload must hold one complete JSON value.
  writer.key("payload"_key).raw(env.Payload);
  if (env.Ack) writeAck(writer.key("ack"_key), *env.Ack);
  if (!env.ExplorerMeta.empty()) writeStringMap(writer.key("explorer_meta"_key), env.ExplorerMeta);
  if (env.Replayed) writer.key("replayed"_key).boolean(true);
  if (env.ReplayMeta) writeReplay(writer.key("replay_meta"_key), *env.ReplayMeta);
  writer.endObject();
}

// Declared ahead of their bodies because kEnvelopeFields names them as template arguments.
Result<void> readRoutingMeta(JsonValue value, RoutingMeta& routing);
Result<void> readAckMeta(JsonValue value, AckMeta& ack);
Result<void> readReplayMeta(JsonValue value, ReplayMeta& replay);

constexpr JsonField<RoutingMeta> kRoutingFields[] = {
    {"shard_key", readMember<&RoutingMeta::ShardKey, readString>},
    {"replayable", readMember<&RoutingMeta::Replayable, readBool>},
};

constexpr JsonField<AckMeta> kAckFields[] = {
    {"for_id", readMember<&AckMeta::ForID, readString>},
    {"status", readMember<&AckMeta::Status, readString>},
    {"reason", readMember<&AckMeta::Reason, readString>},
};

constexpr JsonField<ReplayMeta> kReplayFields[] = {
    {"replay_id", readMember<&ReplayMeta::ReplayID, readString>},
    {"original_ts", readMember<&ReplayMeta::OriginalTS, readInt64>},
};

// An envelope as read, its payload left as the document's element until someone wants it.
struct EnvelopeParts {
  Envelope env;
  std::optional<JsonValue> payload;
};

// Lets a reader of an Envelope member stand in a table whose target is EnvelopeParts, by passing
// on the env inside it.
template <auto Member, auto Reader>
Result<void> readPart(JsonValue value, EnvelopeParts& parts) {
  return readMember<Member, Reader>(value, parts.env);
}

// Stores only the element, which points into the parser's document; no payload text is made here,
// so a caller that decodes from the element skips that work.
Result<void> keepPayload(JsonValue value, EnvelopeParts& parts) {
  parts.payload = value;
  return {};
}

// The two metas are read as they are written: persistent_meta keeps each value as JSON text,
// explorer_meta takes strings.
constexpr JsonField<EnvelopeParts> kEnvelopeFields[] = {
    {"id", readPart<&Envelope::ID, readText<EnvelopeIdText>>},
    {"type", readPart<&Envelope::Type, readString>},
    {"version", readPart<&Envelope::Version, readString>},
    {"ts", readPart<&Envelope::TS, readInt64>},
    {"seq", readPart<&Envelope::Seq, readInt64>},
    {"source", readPart<&Envelope::Source, readString>},
    {"topic", readPart<&Envelope::Topic, readText<TopicText>>},
    {"durable", readPart<&Envelope::Durable, readBool>},
    {"ttl", readPart<&Envelope::TTL, readInt64>},
    {"persistent_meta", readPart<&Envelope::PersistentMeta, readRaw>},
    {"routing", readPart<&Envelope::Routing, readRoutingMeta>},
    {"payload", keepPayload},
    {"ack", readPart<&Envelope::Ack, readAckMeta>},
    {"explorer_meta", readPart<&Envelope::ExplorerMeta, readString>},
    {"replayed", readPart<&Envelope::Replayed, readBool>},
    {"replay_meta", readPart<&Envelope::ReplayMeta, readReplayMeta>},
};

Result<void> readRoutingMeta(JsonValue value, RoutingMeta& routing) {
  return readObject(value, routing, kRoutingFields);
}

Result<void> readAckMeta(JsonValue value, AckMeta& ack) {
  return readObject(value, ack, kAckFields);
}

Result<void> readReplayMeta(JsonValue value, ReplayMeta& replay) {
  return readObject(value, replay, kReplayFields);
}

}  // namespace

Envelope envelope(std::string_view source, std::string msgType, TopicText topic,
                  std::string payload) {
  // One clock reading serves both the ID and TS, so the second spelled in the ID cannot differ
  // from the timestamp's.
  const auto now = std::chrono::system_clock::now();
  const EnvelopeIdChars id = newEnvelopeIdChars(now);
  return Envelope{
      .ID = std::string_view(id.data(), id.size()),
      .Type = std::move(msgType),
      .Version = std::string(kProtocolVersion),
      .TS = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
      .Source = std::string(source),
      .Topic = std::move(topic),
      .Payload = std::move(payload),
  };
}

void encodeEnvelope(const Envelope& env, std::string& out) {
  // An estimate that spares regrowth in the usual case, not a limit: escaping or large metas can
  // take more, and the string then grows. What out already holds stays in front.
  out.reserve(out.size() + kEnvelopeOverhead + env.Payload.size());
  JsonWriter writer(out);
  writeEnvelope(writer, env);
}

Result<Envelope> readEnvelope(const JsonValue& value, std::optional<JsonValue>& payload) {
  EnvelopeParts parts;
  if (auto read = readObject(value, parts, kEnvelopeFields); !read) {
    return std::unexpected(wrap("envelope: ", read.error()));
  }
  // Reached only on success, so after an error the caller's payload keeps its earlier value. A
  // missing payload sets it to nothing.
  payload = parts.payload;
  // A member of a local is not moved by a plain return; without std::move the strings and maps
  // would be copied.
  return std::move(parts.env);
}

Result<Envelope> decodeEnvelope(std::string_view json, simdjson::dom::parser& parser) {
  const auto value = parseJson(parser, json);
  if (!value) return std::unexpected(wrap("envelope: ", value.error()));
  std::optional<JsonValue> payload;
  auto env = readEnvelope(*value, payload);
  // Has to happen before the parser is used again, since the element points into its document.
  // Without a payload member, Payload stays empty. A failed env goes back as it is, its error
  // already prefixed by readEnvelope.
  if (env && payload) env->Payload = compactText(*payload);
  return env;
}

void appendPubFrame(const Envelope& env, std::string& out) {
  out.reserve(out.size() + kEnvelopeOverhead + env.Payload.size());
  JsonWriter writer(out);
  // Stops right after the "body" key, so that the object written by writeEnvelope becomes its
  // value.
  writer.beginObject().key("cmd"_key).string("pub").key("body"_key);
  writeEnvelope(writer, env);
  writer.endObject();
}

std::string encodePubFrame(const Envelope& env) {
  std::string out;
  appendPubFrame(env, out);
  return out;
}

// Adds up an upper estimate of the frame's size from the lengths alone, and encodes the frame only
// when that estimate passes the limit.
bool fitsHubMessage(const Envelope& env) {
  // JSON escaping makes a byte of text at most six ("\u0000"); the payload and the persistent
  // meta values are JSON already and go in as they are; the members around them take little.
  constexpr std::size_t kEscapedByte = 6;
  constexpr std::size_t kMemberRoom = 64;
  std::size_t bound = kEnvelopeOverhead + env.Payload.size();
  for (const std::size_t size :
       {env.ID.size(), env.Type.size(), env.Version.size(), env.Source.size(), env.Topic.size()}) {
    // A topic of 20 bytes adds 6 * 20 + 64 = 184, the 64 covering its key, quotes and separators.
    bound += kEscapedByte * size + kMemberRoom;
  }
  for (const auto& [key, value] : env.PersistentMeta) {
    bound += kEscapedByte * key.size() + value.size() + kMemberRoom;
  }
  for (const auto& [key, value] : env.ExplorerMeta) {
    bound += kEscapedByte * (key.size() + value.size()) + kMemberRoom;
  }
  if (env.Routing) bound += kEscapedByte * env.Routing->ShardKey.size() + kMemberRoom;
  if (env.Ack) {
    bound +=
        kEscapedByte * (env.Ack->ForID.size() + env.Ack->Status.size() + env.Ack->Reason.size()) +
        kMemberRoom;
  }
  if (env.ReplayMeta) bound += kEscapedByte * env.ReplayMeta->ReplayID.size() + kMemberRoom;
  if (bound <= kMaxHubMessageBytes) return true;
  // A high estimate does not yet mean a large frame: a plain-text shard key of 3 MiB counts as 18
  // MiB above, yet takes about 3 MiB when encoded. Only the real size may refuse an envelope.
  return encodePubFrame(env).size() <= kMaxHubMessageBytes;
}

std::string encodeSubscribeFrame(std::string_view pattern) {
  std::string out;
  // The writer is a temporary that ends with this statement, before out is returned.
  JsonWriter(out)
      .beginObject()
      .key("cmd"_key)
      .string("sub")
      .key("topic"_key)
      .string(pattern)
      .endObject();
  return out;
}

std::optional<Headers> APIKeyHeader(std::string_view key) {
  // Nothing rather than an empty list, so a caller can tell that there is no key; ConnectHeaders
  // turns it back into an empty list.
  if (key.empty()) return std::nullopt;
  return Headers{{"Authorization", "Bearer " + std::string(key)}};
}

Headers ConnectHeaders(std::string_view apiKey, std::string_view name, std::string_view cid) {
  Headers headers = APIKeyHeader(apiKey).value_or(Headers{});
  // The protocol version goes out only together with a name. The connection id below depends on
  // neither: with just a cid, X-Service-Cid is the one header.
  if (!name.empty()) {
    headers.emplace_back("X-Service-Name", name);
    headers.emplace_back("X-Protocol-Version", kProtocolVersion);
  }
  if (!cid.empty()) headers.emplace_back("X-Service-Cid", cid);
  return headers;
}

}  // namespace sandbox
