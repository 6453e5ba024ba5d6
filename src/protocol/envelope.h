#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/inline_text.h"
#include "protocol/topics.h"

namespace simdjson::dom {
class element;
class parser;
}  // namespace simdjson::dom

namespace sandbox {

struct RoutingMeta {
  std::string ShardKey;
  std::optional<bool> Replayable;

  bool operator==(const RoutingMeta&) const = default;
};

struct AckMeta {
  std::string ForID;
  std::string Status;
  std::string Reason;

  bool operator==(const AckMeta&) const = default;
};

struct ReplayMeta {
  std::string ReplayID;
  std::int64_t OriginalTS = 0;

  bool operator==(const ReplayMeta&) const = default;
};

// An envelope's id: the service's own are kept inline.
using EnvelopeIdText = InlineText<24>;

// One message to or from the hub. Members are written in this order; empty optional ones are
// left out. Payload and the PersistentMeta values hold encoded JSON that is embedded as it is.
struct Envelope {
  EnvelopeIdText ID;
  std::string Type;
  std::string Version;
  std::int64_t TS = 0;
  std::int64_t Seq = 0;
  std::string Source;
  TopicText Topic;
  bool Durable = false;
  std::int64_t TTL = 0;
  std::map<std::string, std::string> PersistentMeta;
  std::optional<RoutingMeta> Routing;
  std::string Payload;
  std::optional<AckMeta> Ack;
  std::map<std::string, std::string> ExplorerMeta;
  bool Replayed = false;
  std::optional<sandbox::ReplayMeta> ReplayMeta;

  bool operator==(const Envelope&) const = default;
};

// A new envelope: a fresh ID, version "1.1", the wall-clock time in nanoseconds since the
// Unix epoch, and nothing else set. The ID takes its second from that same reading.
Envelope envelope(std::string_view source, std::string msgType, TopicText topic,
                  std::string payload);

// Appends the JSON object of the envelope.
void encodeEnvelope(const Envelope& env, std::string& out);

// Reads one inbound envelope; the payload stays JSON text. The parser is the caller's, kept
// for reuse.
Result<Envelope> decodeEnvelope(std::string_view json, simdjson::dom::parser& parser);

// Reads an envelope from a parsed document but leaves its payload empty: `payload` is set to
// the payload's element, or to nothing when there is none, for a reader that decodes it
// from there instead of from text.
Result<Envelope> readEnvelope(const simdjson::dom::element& value,
                              std::optional<simdjson::dom::element>& payload);

// {"cmd":"pub","body":ENVELOPE}
std::string encodePubFrame(const Envelope& env);
// The same, appended to `out`: a writer that clears and reuses one string allocates nothing.
void appendPubFrame(const Envelope& env, std::string& out);

// The largest message the hub takes (the usual WebSocket limit, and devhub's): a larger one
// would make it drop the connection, and with it what other envelopes were on the way.
inline constexpr std::size_t kMaxHubMessageBytes = 16 * 1024 * 1024;

// Whether the envelope's publish frame stays within kMaxHubMessageBytes. Measured from the
// texts' sizes, encoding the frame only when they come near the limit.
bool fitsHubMessage(const Envelope& env);

// {"cmd":"sub","topic":PATTERN}
std::string encodeSubscribeFrame(std::string_view pattern);

// The opening headers of the hub connection, one value per header, in the order they are set.
using Headers = std::vector<std::pair<std::string, std::string>>;

// "Authorization: Bearer KEY", or nothing without a key.
std::optional<Headers> APIKeyHeader(std::string_view key);

// The API key header, then the service name with the protocol version when there is a name,
// then the connection id the hub gave earlier when there is one.
Headers ConnectHeaders(std::string_view apiKey, std::string_view name, std::string_view cid);

}  // namespace sandbox
