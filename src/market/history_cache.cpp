/*
 * Keeps downloaded candles in one JSON file per set of settings. Writing encodes the settings and
 * the candles together; reading decodes them and compares the stored settings with the current
 * ones before handing the candles out. Neither direction passes a failure on as an error: reading
 * answers with nothing, writing logs and returns.
 */
#include "market/history_cache.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "json/reader.h"
#include "json/writer.h"

namespace sandbox {
namespace {

constexpr unsigned kDirectoryMode = 0755;
constexpr unsigned kFileMode = 0644;
// Enough room for one candle's JSON in most files, so the text grows rarely.
constexpr std::size_t kBytesPerCandle = 112;

// The names must stay equal to the keys encodeHistoryCache writes, or stored candles would not
// read back as they were.
constexpr JsonField<Candle> kCandleFields[] = {
    {"ts", readMember<&Candle::TS, readInt64>},
    {"open", readMember<&Candle::Open, readDouble>},
    {"high", readMember<&Candle::High, readDouble>},
    {"low", readMember<&Candle::Low, readDouble>},
    {"close", readMember<&Candle::Close, readDouble>},
    {"volume", readMember<&Candle::Volume, readDouble>},
};

// Null reads as an empty list, which matches() then turns into a miss.
Result<void> readCandles(JsonValue value, std::vector<Candle>& candles) {
  candles.clear();
  if (value.is_null()) return {};
  simdjson::dom::array array;
  if (value.get(array) != simdjson::SUCCESS) return std::unexpected(kindError("array", value));
  candles.reserve(array.size());
  for (const JsonValue element : array) {
    // The candle is appended first and filled in place, so on failure size() - 1 is the index of
    // the bad element: an error in the third candle is reported under "2: ".
    if (auto read = readObject(element, candles.emplace_back(), kCandleFields); !read) {
      return std::unexpected(wrap(std::to_string(candles.size() - 1) + ": ", read.error()));
    }
  }
  return {};
}

constexpr JsonField<HistoryCacheFile> kFileFields[] = {
    {"source", readMember<&HistoryCacheFile::Source, readString>},
    {"symbol", readMember<&HistoryCacheFile::Symbol, readString>},
    {"granularity_sec", readMember<&HistoryCacheFile::GranularitySec, readInt64>},
    {"start", readMember<&HistoryCacheFile::Start, readString>},
    {"end", readMember<&HistoryCacheFile::End, readString>},
    {"candles", readMember<&HistoryCacheFile::Candles, readCandles>},
};

// The file name already carries these settings, but the content decides, so a file renamed to
// another combination is refused. An empty candle list is refused too, which keeps loadHistory
// from returning one.
bool matches(const HistoryCacheFile& file, const Config& cfg) {
  return file.Source == cfg.HistorySource && file.Symbol == cfg.Symbol &&
         file.GranularitySec == cfg.HistoryGranularitySec && file.Start == cfg.HistoryStart &&
         file.End == cfg.HistoryEnd && !file.Candles.empty();
}

}  // namespace

std::string historyCachePath(const Config& cfg) {
  // For example, coinbase, BTC-USD and 60 with a start S and an end E give
  // coinbase_BTC-USD_S_E_60.json.
  const std::string name = fmt::format("{}_{}_{}_{}_{}.json", cfg.HistorySource, cfg.Symbol,
                                       cfg.HistoryStart, cfg.HistoryEnd, cfg.HistoryGranularitySec);
  return (std::filesystem::path(cfg.HistoryCacheDir) / name).lexically_normal().string();
}

Result<std::string> encodeHistoryCache(const Config& cfg, const std::vector<Candle>& candles) {
  std::string out;
  // The 256 bytes are room for the settings; 1000 candles reserve 256 + 112000 = 112256 bytes.
  // This is only a reservation, so longer text still fits.
  out.reserve(256 + candles.size() * kBytesPerCandle);
  JsonWriter json(out);
  json.beginObject()
      .key("source")
      .string(cfg.HistorySource)
      .key("symbol")
      .string(cfg.Symbol)
      .key("granularity_sec")
      .integer(cfg.HistoryGranularitySec)
      .key("start")
      .string(cfg.HistoryStart)
      .key("end")
      .string(cfg.HistoryEnd)
      .key("candles")
      .beginArray();
  for (const Candle& candle : candles) {
    json.beginObject()
        .key("ts")
        .integer(candle.TS)
        .key("open")
        .number(candle.Open)
        .key("high")
        .number(candle.High)
        .key("low")
        .number(candle.Low)
        .key("close")
        .number(candle.Close)
        .key("volume")
        .number(candle.Volume)
        .endObject();
  }
  json.endArray().endObject();
  // The text is returned only when the writer finished without error, so a failed encoding never
  // replaces a cache file.
  if (auto done = json.finish(); !done) return std::unexpected(done.error());
  return out;
}

Result<HistoryCacheFile> decodeHistoryCache(const simdjson::padded_string& json) {
  simdjson::dom::parser parser;
  const auto value = parsePaddedJson(parser, json);
  if (!value) return std::unexpected(value.error());
  HistoryCacheFile file;
  if (auto read = readObject(*value, file, kFileFields); !read)
    return std::unexpected(read.error());
  return file;
}

std::optional<std::vector<Candle>> readHistoryCache(const std::string& path, const Config& cfg) {
  simdjson::padded_string text;
  // A file that cannot be loaded is the ordinary case on a first start, so it is a miss without a
  // log line.
  if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) return std::nullopt;
  auto file = decodeHistoryCache(text);
  if (!file) {
    logLine(
        fmt::format("sandbox: history: cache {}: {} (re-downloading)", path, file.error().text));
    return std::nullopt;
  }
  if (!matches(*file, cfg)) {
    logLine(fmt::format("sandbox: history: cache {} does not match config (re-downloading)", path));
    return std::nullopt;
  }
  return std::move(file->Candles);
}

void writeHistoryCache(const std::string& path, const Config& cfg,
                       const std::vector<Candle>& candles) {
  const auto json = encodeHistoryCache(cfg, candles);
  if (!json) {
    logLine("sandbox: history: cache encode: " + json.error().text);
    return;
  }
  const std::string directory = std::filesystem::path(path).parent_path().string();
  // A path without a directory part needs no directory made.
  if (!directory.empty()) {
    if (auto made = makeDirectories(directory, kDirectoryMode); !made) {
      logLine("sandbox: history: cache mkdir: " + made.error().text);
      return;
    }
  }
  if (auto written = writeFileAtomically(path, *json, kFileMode); !written) {
    logLine("sandbox: history: cache write: " + written.error().text);
    return;
  }
  logLine(fmt::format("sandbox: history: cached {} candles to {}", candles.size(), path));
}

}  // namespace sandbox
