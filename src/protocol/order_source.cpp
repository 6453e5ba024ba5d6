/*
 * Scans a parsed envelope once and compares its type and source, without decoding the payload.
 */
#include "protocol/order_source.h"

#include "json/reader.h"

namespace sandbox {

bool isOrderFrom(const JsonValue& envelope, std::string_view source) {
  // An envelope without a source leaves from empty, and an empty source would match it.
  if (source.empty()) return false;
  simdjson::dom::object object;
  if (envelope.get(object) != simdjson::SUCCESS) return false;
  std::string_view type;
  std::string_view from;
  for (const auto [name, member] : object) {
    std::string_view* text = nullptr;
    if (equalsIgnoringAsciiCase(name, "type")) {
      text = &type;
    } else if (equalsIgnoringAsciiCase(name, "source")) {
      text = &from;
    } else {
      continue;
    }
    // Runs for each repeat, so the last value stays, but one non-string fails the whole test.
    if (member.get(*text) != simdjson::SUCCESS) return false;
  }
  return type == "order" && from == source;
}

}  // namespace sandbox
