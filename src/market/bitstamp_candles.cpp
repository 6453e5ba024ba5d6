/*
 * Downloads candles from Bitstamp page by page, from the end of the wanted range back to its
 * start. Each page is first read into rows of plain strings, and parseBitstampRow then turns a row
 * into numbers, so that an error can name the field and quote its text. fetchBitstampCandles
 * drives the loop, drops repeated and too early candles, and moves the end of the next request to
 * before the oldest new candle. An error on one page fails the whole download.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "async/blocking_pause.h"
#include "base/log.h"
#include "http/http_client.h"
#include "market/candle_downloads.h"

namespace sandbox {
namespace {

constexpr JsonField<BitstampRow> kRowFields[] = {
    {"timestamp", readMember<&BitstampRow::Timestamp, readString>},
    {"open", readMember<&BitstampRow::Open, readString>},
    {"high", readMember<&BitstampRow::High, readString>},
    {"low", readMember<&BitstampRow::Low, readString>},
    {"close", readMember<&BitstampRow::Close, readString>},
    {"volume", readMember<&BitstampRow::Volume, readString>},
};

struct OHLCData {
  std::vector<BitstampRow> Rows;
};

struct OHLCResponse {
  OHLCData Data;
};

Result<void> readRow(JsonValue value, BitstampRow& row) {
  return readObject(value, row, kRowFields);
}

// A null leaves the rows as they are and is no error; any other value that is not an array is
// refused.
Result<void> readRows(JsonValue value, std::vector<BitstampRow>& rows) {
  if (value.is_null()) return {};
  simdjson::dom::array array;
  if (value.get(array) != simdjson::SUCCESS) return std::unexpected(kindError("array", value));
  rows.clear();
  rows.reserve(array.size());
  for (const JsonValue element : array) {
    if (auto read = readRow(element, rows.emplace_back()); !read) {
      // The row was added before it was read, so size() - 1 is its index from zero: a fault in the
      // third element is reported under 2.
      return std::unexpected(wrap(std::to_string(rows.size() - 1) + ": ", read.error()));
    }
  }
  return {};
}

constexpr JsonField<OHLCData> kDataFields[] = {{"ohlc", readMember<&OHLCData::Rows, readRows>}};

Result<void> readData(JsonValue value, OHLCData& data) {
  return readObject(value, data, kDataFields);
}

// The rows lie two levels deep, as in {"data":{"ohlc":[...]}}, with one field table for each
// level.
constexpr JsonField<OHLCResponse> kResponseFields[] = {
    {"data", readMember<&OHLCResponse::Data, readData>}};

// The whole text must be the number; errors are the reader's own.
Result<std::int64_t> readInteger(std::string_view text) {
  std::int64_t value = 0;
  // from_chars skips no spaces and stops at the first character that does not fit, so "12x" and
  // "1.5" leave a rest and are refused, as is an empty text.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return fail("value out of range");
  if (error != std::errc() || end != text.data() + text.size()) return fail("invalid syntax");
  return value;
}

// A decimal number, optionally signed; infinities and NaN are no prices.
Result<double> readDecimal(std::string_view text) {
  std::string_view digits = text;
  // from_chars does not take a plus sign, so one is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) return fail("value out of range");
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return fail("invalid syntax");
  }
  return value;
}

// Puts the field's name and its quoted text before the reader's error, as in open "12x": invalid
// syntax.
Result<double> field(std::string_view name, const std::string& text) {
  auto value = readDecimal(text);
  if (!value)
    return std::unexpected(wrap(std::string(name) + " " + quote(text) + ": ", value.error()));
  return value;
}

}  // namespace

Result<std::vector<BitstampRow>> readBitstampPage(JsonValue page) {
  OHLCResponse response;
  if (auto read = readObject(page, response, kResponseFields); !read) {
    return std::unexpected(read.error());
  }
  // A member of a local object is not moved by a plain return; without std::move the rows would be
  // copied.
  return std::move(response.Data.Rows);
}

// Asks for exactly one dash with text on both sides, then drops it and lowers ASCII capitals:
// BTC-USD becomes btcusd, while BTC-, -USD and A-B-C are refused.
Result<std::string> bitstampPair(std::string_view symbol) {
  const std::size_t dash = symbol.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == symbol.size() ||
      symbol.find('-', dash + 1) != std::string_view::npos) {
    return fail("symbol " + quote(symbol) + " is not in BASE-QUOTE form required for bitstamp");
  }
  std::string pair;
  for (const char c : symbol) {
    if (c != '-') pair.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return pair;
}

Result<Candle> parseBitstampRow(const BitstampRow& row) {
  const auto seconds = readInteger(row.Timestamp);
  // The largest count of seconds that can be multiplied by 1000 without overflowing 64 bits.
  constexpr std::int64_t kLargestSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
  // Compared without std::abs, which has no value for the most negative integer.
  if (!seconds || *seconds > kLargestSeconds || *seconds < -kLargestSeconds) {
    const Error cause = seconds ? Error{"value out of range"} : seconds.error();
    return std::unexpected(wrap("timestamp " + quote(row.Timestamp) + ": ", cause));
  }
  Candle candle{.TS = *seconds * 1000};
  // Pairs each text with the place for its number. The fields are read in this order, so the first
  // bad one is the one reported.
  const std::pair<std::string_view, std::pair<const std::string*, double*>> fields[] = {
      {"open", {&row.Open, &candle.Open}},       {"high", {&row.High, &candle.High}},
      {"low", {&row.Low, &candle.Low}},          {"close", {&row.Close, &candle.Close}},
      {"volume", {&row.Volume, &candle.Volume}},
  };
  for (const auto& [name, slot] : fields) {
    const auto value = field(name, *slot.first);
    if (!value) return std::unexpected(value.error());
    *slot.second = *value;
  }
  return candle;
}

// The candles come back in order of arrival and are not sorted here: those of an older page follow
// those of a newer one.
Result<std::vector<Candle>> fetchBitstampCandles(const FetchContext& ctx, std::string_view apiURL,
                                                 const std::string& symbol,
                                                 std::chrono::sys_seconds start,
                                                 std::chrono::sys_seconds end,
                                                 std::int64_t granularitySec) {
  const auto pair = bitstampPair(symbol);
  if (!pair) return std::unexpected(pair.error());
  const std::int64_t startSec = start.time_since_epoch().count();
  const std::int64_t startMs = startSec * 1000;
  std::int64_t cursorEnd = end.time_since_epoch().count();
  // Timestamps already taken, so that a candle repeated within a page or by a later one is kept
  // once.
  std::unordered_set<std::int64_t> seen;
  std::vector<Candle> candles;
  // Shared by all pages. A simdjson document is valid only until its parser parses again, so each
  // page is copied into rows before the next fetch.
  simdjson::dom::parser parser;
  for (;;) {
    const std::string url =
        joinURL(apiURL, fmt::format("api/v2/ohlc/{}/?step={}&limit=1000&start={}&end={}", *pair,
                                    granularitySec, startSec, cursorEnd));
    // Errors of the request name it already; those of its answer get the same form.
    const auto page = fetchJSON(ctx, url, parser);
    if (!page) return std::unexpected(wrap("bitstamp: ", page.error()));
    const auto failure = [&url](const Error& cause) {
      return std::unexpected(wrap("bitstamp: ", requestError(url, cause.text)));
    };
    const auto rows = readBitstampPage(*page);
    if (!rows) return failure(rows.error());
    // An empty page is a normal end, even the first one, which gives an empty result and no error.
    if (rows->empty()) return candles;

    // Zero means that this page has brought no new candle so far; skipped rows do not change it.
    std::int64_t oldestTS = 0;
    for (const BitstampRow& row : *rows) {
      const auto candle = parseBitstampRow(row);
      if (!candle) return failure(candle.error());
      if (candle->TS < startMs || !seen.insert(candle->TS).second) continue;
      candles.push_back(*candle);
      if (oldestTS == 0 || oldestTS > candle->TS) oldestTS = candle->TS;
    }
    if (oldestTS == 0 || oldestTS <= startMs) return candles;
    // Back in seconds and one step earlier, so the oldest candle is not asked for again: with a
    // step of 60, an oldest candle at 6000 s gives 5940.
    const std::int64_t nextEnd = oldestTS / 1000 - granularitySec;
    // The end must move back with each page; otherwise the same request could repeat forever.
    if (nextEnd >= cursorEnd) return candles;
    // A cancellation or a passed deadline ends the download with an error, and the candles
    // gathered so far are dropped.
    if (auto paused = pauseUnlessCancelled(ctx.run, kCandlePagePause, ctx.deadline); !paused) {
      return std::unexpected(paused.error());
    }
    cursorEnd = nextEnd;
  }
}

}  // namespace sandbox
