/*
 * Decodes routes, route lists and route changes from JSON text into plain records. Constant tables
 * tie each JSON name to a record field and a reader, and small functions apply a table to one
 * object. The public decoders pass such a function to a shared template, which parses the text,
 * fills a new record and returns either that record or the first error.
 */
#include "protocol/route_config.h"

#include <string>

#include "json/reader.h"

namespace sandbox {
namespace {

constexpr JsonField<RouteTopics> kTopicsFields[] = {
    {"market", readMember<&RouteTopics::Market, readString>},
    {"order", readMember<&RouteTopics::Order, readString>},
};

// Has the signature of a member reader, so the route table can use it for the nested "topics"
// object.
Result<void> readRouteTopics(JsonValue value, RouteTopics& topics) {
  return readObject(value, topics, kTopicsFields);
}

constexpr JsonField<RouteConfig> kRouteFields[] = {
    {"route_id", readMember<&RouteConfig::RouteID, readString>},
    {"account_id", readMember<&RouteConfig::AccountID, readString>},
    {"symbol", readMember<&RouteConfig::Symbol, readString>},
    {"venue", readMember<&RouteConfig::Venue, readString>},
    {"tick_size", readMember<&RouteConfig::TickSize, readDouble>},
    {"book_depth", readMember<&RouteConfig::BookDepth, readInt64>},
    {"maker_fee_percent", readMember<&RouteConfig::MakerFeePercent, readDouble>},
    {"taker_fee_percent", readMember<&RouteConfig::TakerFeePercent, readDouble>},
    {"size_decimals", readMember<&RouteConfig::SizeDecimals, readInt64>},
    {"default_size", readMember<&RouteConfig::DefaultSize, readDouble>},
    {"default_ttl", readMember<&RouteConfig::DefaultTTL, readInt64>},
    {"default_order_type", readMember<&RouteConfig::DefaultOrderType, readString>},
    {"default_post_only", readMember<&RouteConfig::DefaultPostOnly, readBool>},
    {"default_reduce_only", readMember<&RouteConfig::DefaultReduceOnly, readBool>},
    {"default_show_pnl", readMember<&RouteConfig::DefaultShowPnl, readBool>},
    {"default_show_raw", readMember<&RouteConfig::DefaultShowRaw, readBool>},
    {"default_order_mode", readMember<&RouteConfig::DefaultOrderMode, readString>},
    {"default_size_percent", readMember<&RouteConfig::DefaultSizePercent, readDouble>},
    {"default_exit_percent", readMember<&RouteConfig::DefaultExitPercent, readDouble>},
    {"default_exit_amount", readMember<&RouteConfig::DefaultExitAmount, readDouble>},
    {"default_exit_amount_unit", readMember<&RouteConfig::DefaultExitAmountUnit, readString>},
    {"topics", readMember<&RouteConfig::Topics, readRouteTopics>},
    {"explorer_meta", readMember<&RouteConfig::ExplorerMeta, readString>},
};

// "data" is kept as raw text, not read as a route here. Being a string of its own, it can go
// through decodeRouteConfig afterwards, even with the same parser.
constexpr JsonField<ChangesPayload> kChangesFields[] = {
    {"deleted", readMember<&ChangesPayload::Deleted, readBool>},
    {"data", readMember<&ChangesPayload::Data, readRaw>},
};

// Parses a whole text and reads it into a fresh record.
template <typename Record>
Result<Record> decodeWhole(std::string_view json, simdjson::dom::parser& parser,
                           Result<void> (*read)(JsonValue, Record&)) {
  // The element points into the parser's memory, which the next parse reuses. The record must
  // therefore be filled before the parser is used again.
  const auto value = parseJson(parser, json);
  if (!value) return std::unexpected(value.error());
  Record record;
  // On failure the half-filled record is dropped; the caller gets only the error.
  if (auto done = read(*value, record); !done) return std::unexpected(done.error());
  return record;
}

Result<void> readChangesPayload(JsonValue value, ChangesPayload& changes) {
  return readObject(value, changes, kChangesFields);
}

Result<void> readRouteConfig(JsonValue value, RouteConfig& route) {
  return readObject(value, route, kRouteFields);
}

// Stops at the first bad element, so one unreadable route fails the whole list.
Result<void> readRouteList(JsonValue value, std::vector<RouteConfig>& routes) {
  // Tested before the array check, which would turn null into an error.
  if (value.is_null()) return {};
  simdjson::dom::array array;
  if (value.get(array) != simdjson::SUCCESS) return std::unexpected(kindError("array", value));
  // Only a reservation: simdjson caps the size it reports for very large arrays, and emplace_back
  // grows the vector beyond that.
  routes.reserve(array.size());
  for (const JsonValue element : array) {
    // The slot is added before it is read, so the failing element is the last one. If the third
    // fails, size() is 3 and the error starts with "route 2: ".
    if (auto read = readRouteConfig(element, routes.emplace_back()); !read) {
      return std::unexpected(
          wrap("route " + std::to_string(routes.size() - 1) + ": ", read.error()));
    }
  }
  return {};
}

}  // namespace

Result<RouteConfig> decodeRouteConfig(std::string_view json, simdjson::dom::parser& parser) {
  return decodeWhole<RouteConfig>(json, parser, readRouteConfig);
}

Result<ChangesPayload> decodeChangesPayload(std::string_view json, simdjson::dom::parser& parser) {
  return decodeWhole<ChangesPayload>(json, parser, readChangesPayload);
}

Result<std::vector<RouteConfig>> decodeRouteList(std::string_view json,
                                                 simdjson::dom::parser& parser) {
  return decodeWhole<std::vector<RouteConfig>>(json, parser, readRouteList);
}

}  // namespace sandbox
