/*
 * Parses JSON with simdjson and reads single values out of the elements it yields. Both parse
 * functions end in parsed, which retries once on broken UTF-8 and turns simdjson's codes into
 * errors. The typed readers share one contract: null succeeds and leaves the output as it was, and
 * a value of another kind fails through kindError. readRaw differs, since it takes a value of any
 * kind and stores its text, "null" included.
 */
#include "json/reader.h"

#include "base/utf8.h"

namespace sandbox {
namespace {

std::string_view kindName(JsonValue value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "array";
    case simdjson::dom::element_type::OBJECT:
      return "object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
      return "integer";
    case simdjson::dom::element_type::DOUBLE:
      return "number with fraction or exponent";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::BOOL:
      return "boolean";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
  }
  return "unknown";
}

// The most a thread keeps of its buffer for compact JSON text between values.
constexpr std::size_t kKeptRawBytes = 64 * 1024;

// Unlike std::tolower this ignores the locale and leaves bytes outside A-Z alone, UTF-8 sequences
// included.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

namespace {

Result<JsonValue> parsed(simdjson::simdjson_result<simdjson::dom::element> result,
                         simdjson::dom::parser& parser, std::string_view text) {
  JsonValue value;
  auto error = std::move(result).get(value);
  if (error == simdjson::UTF8_ERROR) {
    // Only text refused for its encoding pays for the repair and second parse. The value may
    // outlive the repaired copy, because simdjson keeps strings in the parser's own document.
    const std::string repaired = replaceInvalidUtf8(text);
    error = parser.parse(repaired.data(), repaired.size()).get(value);
  }
  if (error != simdjson::SUCCESS)
    return fail(std::string("json: ") + simdjson::error_message(error));
  return value;
}

}  // namespace

Result<JsonValue> parseJson(simdjson::dom::parser& parser, std::string_view text) {
  // An empty view may carry a null pointer, which the parser must not see.
  if (text.empty()) text = std::string_view("", 0);
  return parsed(parser.parse(text.data(), text.size()), parser, text);
}

Result<JsonValue> parsePaddedJson(simdjson::dom::parser& parser,
                                  const simdjson::padded_string& text) {
  return parsed(parser.parse(text), parser, text);
}

Error kindError(std::string_view wanted, JsonValue value) {
  return Error{"want " + std::string(wanted) + ", got " + std::string(kindName(value))};
}

Result<std::optional<std::string_view>> stringText(JsonValue value) {
  // An empty optional marks null, which callers can thus tell from an empty string and from the
  // error for a wrong kind.
  if (value.is_null()) return std::nullopt;
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) return std::unexpected(kindError("string", value));
  return text;
}

Result<void> readString(JsonValue value, std::string& out) {
  return readText(value, out);
}

Result<void> readInt64(JsonValue value, std::int64_t& out) {
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return {};
    case simdjson::dom::element_type::INT64:
      // The switch has already established the type, so the unchecked access cannot hit an error
      // here or in readDouble.
      out = value.get_int64().value_unsafe();
      return {};
    // simdjson reports UINT64 only for integers above the signed range, such as
    // 9223372036854775808, so no value of this type fits.
    case simdjson::dom::element_type::UINT64:
      return fail("integer out of range");
    default:
      return std::unexpected(kindError("integer", value));
  }
}

Result<void> readDouble(JsonValue value, double& out) {
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return {};
    case simdjson::dom::element_type::INT64:
      out = static_cast<double>(value.get_int64().value_unsafe());
      return {};
    case simdjson::dom::element_type::UINT64:
      // Integers beyond 2^53 may be rounded to a neighbouring double.
      out = static_cast<double>(value.get_uint64().value_unsafe());
      return {};
    case simdjson::dom::element_type::DOUBLE:
      out = value.get_double().value_unsafe();
      return {};
    default:
      return std::unexpected(kindError("number", value));
  }
}

Result<void> readBool(JsonValue value, bool& out) {
  if (value.is_null()) return {};
  if (value.get(out) != simdjson::SUCCESS) return std::unexpected(kindError("boolean", value));
  return {};
}

std::string_view compactText(JsonValue value) {
  // The same text as simdjson::minify, laid out in a buffer that each thread keeps: the
  // minifier grows its buffer a character at a time, a dozen allocations for one payload.
  thread_local simdjson::internal::string_builder<> compact;
  // A rare large value does not stay held by the thread.
  if (compact.str().size() > kKeptRawBytes) compact = {};
  // Without this the new value would be appended to the previous one; it also ends the life of the
  // view returned before.
  compact.clear();
  compact.append(value);
  return compact.str();
}

Result<void> readRaw(JsonValue value, std::string& out) {
  // Copies the text, since the view points into the thread's shared buffer and the next
  // compactText call overwrites it.
  out.assign(compactText(value));
  return {};
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so texts of different length cannot match; this also keeps
  // b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace sandbox
