#pragma once

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace sandbox {

// Reading JSON into records. Every decoder follows the same rules:
// - members that the record does not declare are ignored;
// - member names match field names without regard to ASCII letter case, and when several
//   members match one field the last one wins;
// - a null member leaves a plain field as it was; it makes an optional field absent and a map
//   field empty;
// - a member of the wrong JSON kind fails the whole decode. Integer fields take only integer
//   literals that fit in 64 signed bits (no fraction, no exponent); double fields take any
//   number; strings only come from strings and booleans only from booleans;
// - raw fields keep a value of any kind, null included, as compact JSON text.

using JsonValue = simdjson::dom::element;

// Parses a JSON text with a parser that the caller keeps for reuse. The value lives until the
// parser's next parse. Bytes that are not valid UTF-8 are read as U+FFFD.
Result<JsonValue> parseJson(simdjson::dom::parser& parser, std::string_view text);
// The same for a text that already carries the parser's padding, which saves a copy.
Result<JsonValue> parsePaddedJson(simdjson::dom::parser& parser,
                                  const simdjson::padded_string& text);

// A string's text, valid as long as the document; nothing for null.
Result<std::optional<std::string_view>> stringText(JsonValue value);
Result<void> readString(JsonValue value, std::string& out);
// The same into a text that assigns from a view (one kept inline, say).
template <typename Text>
Result<void> readText(JsonValue value, Text& out) {
  const Result<std::optional<std::string_view>> text = stringText(value);
  if (!text) return std::unexpected(text.error());
  if (*text) out.assign(**text);
  return {};
}
Result<void> readInt64(JsonValue value, std::int64_t& out);
Result<void> readDouble(JsonValue value, double& out);
Result<void> readBool(JsonValue value, bool& out);
// The value as compact JSON text (simdjson's minified form), which readRaw keeps: valid until
// the thread's next call.
std::string_view compactText(JsonValue value);
Result<void> readRaw(JsonValue value, std::string& out);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// "want object, got array".
Error kindError(std::string_view wanted, JsonValue value);

// One declared field of a record: its JSON key and how a member's value is read into it.
template <typename Record>
struct JsonField {
  std::string_view key;
  Result<void> (*read)(JsonValue value, Record& record);
};

// Reads an object into a record through its field table. Null leaves the record as it was.
template <typename Record>
Result<void> readObject(JsonValue value, Record& record,
                        std::type_identity_t<std::span<const JsonField<Record>>> fields) {
  if (value.is_null()) return {};
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return std::unexpected(kindError("object", value));
  for (const auto [name, member] : object) {
    for (const JsonField<Record>& field : fields) {
      if (!equalsIgnoringAsciiCase(name, field.key)) continue;
      if (auto read = field.read(member, record); !read) {
        return std::unexpected(wrap(std::string(field.key) + ": ", read.error()));
      }
      break;
    }
  }
  return {};
}

// How a field is filled from a member, given the reader of one value of its type. A plain
// field takes the value; an optional field becomes absent on null and otherwise is read into,
// created first when absent; a map field becomes empty on null and otherwise takes each
// entry, an entry of null holding the empty value.
template <typename T, typename Reader>
Result<void> readInto(JsonValue value, T& out, Reader read) {
  return read(value, out);
}

template <typename T, typename Reader>
Result<void> readInto(JsonValue value, std::optional<T>& out, Reader read) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return read(value, *out);
}

template <typename T, typename Reader>
Result<void> readInto(JsonValue value, std::map<std::string, T>& out, Reader read) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return std::unexpected(kindError("object", value));
  for (const auto [name, member] : object) {
    T entry{};
    if (auto done = read(member, entry); !done) {
      return std::unexpected(wrap(std::string(name) + ": ", done.error()));
    }
    out.insert_or_assign(std::string(name), std::move(entry));
  }
  return {};
}

template <typename>
struct MemberPointer;

template <typename R, typename F>
struct MemberPointer<F R::*> {
  using Record = R;
};

// The field reader of a table entry: {"ts", readMember<&Envelope::TS, readInt64>}.
template <auto Member, auto Reader>
Result<void> readMember(JsonValue value, typename MemberPointer<decltype(Member)>::Record& record) {
  return readInto(value, record.*Member, Reader);
}

}  // namespace sandbox
