/*
 * Drives the loading of candle history from end to end: a fake HTTP server plays Coinbase or
 * Bitstamp, a temporary directory holds the cache, and the captured log tells which way a load
 * went. A typical test builds a Config with feedConfig, runs it through load, and compares the
 * candles or the error text with the requests the server recorded. The cache outlives a load, so a
 * later load with the same settings and directory reads the file an earlier one wrote; a case that
 * expects requests needs a fresh directory or a file that cannot serve. The last two tests call
 * the row parsing and the normalisation directly, without server or cache.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/utc_minute.h"
#include "market/candle_downloads.h"
#include "market/history.h"
#include "market/history_cache.h"
#include "support/fake_candle_servers.h"
#include "support/process.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using Clock = std::chrono::steady_clock;

// In seconds, the unit of the request URLs and of minuteCandles. Candle::TS is in milliseconds, so
// a test that builds candles by hand multiplies by 1000.
constexpr std::int64_t kMarch1 = 1709251200;  // 2024-03-01T00:00Z

// What one load gave back, together with the lines that it alone logged.
struct Loaded {
  Result<std::vector<Candle>> candles;
  std::vector<std::string> log;
};

// A feed-mode configuration whose sources are the fake server and whose cache is in dir.
Config feedConfig(const std::string& source, const FakeHttpServer& server, const std::string& dir,
                  std::string start = "2024-03-01T00:00", std::string end = "2024-03-01T12:00") {
  // Fields not set here keep their defaults. The expected URLs and cache names rely on two of
  // them: the symbol BTC-USD and the step of 60 seconds.
  Config cfg;
  cfg.Mode = "feed";
  cfg.HistorySource = source;
  cfg.HistoryStart = std::move(start);
  cfg.HistoryEnd = std::move(end);
  // Only named, not created: the load has to make this directory itself.
  cfg.HistoryCacheDir = dir + "/cache";
  // Both sources point at the same server, so a request made to the wrong one is recorded there
  // and shows up in the comparison of targets.
  cfg.CoinbaseAPIURL = server.url();
  cfg.BitstampAPIURL = server.url();
  return cfg;
}

// Calls loadHistory on the calling thread with a RunContext of its own that nobody cancels. The
// deadline counts from the call. A test that has to cancel must build its own RunContext instead.
Loaded load(const Config& cfg, Clock::duration deadline = 120s) {
  boost::asio::io_context io;
  RunContext run(io);
  // Has to exist before loadHistory starts, or its first log lines would go to the real standard
  // error.
  const test::StderrCapture capture;
  Loaded loaded{loadHistory(FetchContext{run, Clock::now() + deadline}, cfg), {}};
  // Read only after loadHistory has returned, and while the capture is still alive; until then the
  // log is empty.
  loaded.log = capture.messages();
  return loaded;
}

// The path and query of each request, in the order the server recorded them.
std::vector<std::string> targets(const FakeHttpServer& server) {
  std::vector<std::string> out;
  for (const auto& request : server.requests()) out.push_back(request.target);
  return out;
}

// Comparing these lists checks order, count and duplicates at once, but no prices.
std::vector<std::int64_t> times(const std::vector<Candle>& candles) {
  std::vector<std::int64_t> out;
  for (const Candle& c : candles) out.push_back(c.TS);
  return out;
}

// Keeps the permission bits and drops the file type that st_mode also holds. EXPECT is used
// because ASSERT cannot return from a function with a result; when stat fails, info stays zeroed
// and the mode reads as 0.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// The 720 minutes are asked for in windows of 300: 00:00 to 05:00, 05:00 to 10:00, and the
// remaining 120 minutes to 12:00.
TEST(History, CoinbaseWindowsAreDedupedSortedCachedAndThenServedFromTheCache) {
  // Every minute of the range, plus the end instant itself, which must be dropped.
  FakeHttpServer server(test::coinbaseCandles(test::minuteCandles(kMarch1, 721)));
  const test::TempDir dir;
  const Config cfg = feedConfig("coinbase", server, dir.path());

  const Loaded first = load(cfg);
  ASSERT_TRUE(first.candles.has_value()) << first.candles.error().text;
  EXPECT_EQ(targets(server), (std::vector<std::string>{
                                 "/products/BTC-USD/candles?start=2024-03-01T00:00:00Z&end=2024-03-"
                                 "01T05:00:00Z&granularity=60",
                                 "/products/BTC-USD/candles?start=2024-03-01T05:00:00Z&end=2024-03-"
                                 "01T10:00:00Z&granularity=60",
                                 "/products/BTC-USD/candles?start=2024-03-01T10:00:00Z&end=2024-03-"
                                 "01T12:00:00Z&granularity=60",
                             }));
  // The fake answers newest first and repeats the 05:00 and 10:00 boundary candles.
  ASSERT_EQ(first.candles->size(), 720u);
  // The windows include both their ends, so the rows number 301 + 301 + 121 = 723. Dropping the
  // two repeated boundary candles and the one at 12:00, which is the excluded end, leaves 720.
  EXPECT_EQ(times(*first.candles), times(test::minuteCandles(kMarch1, 720)));
  // The candle of 00:01. Its four prices all differ, so a mix-up of the columns in a Coinbase row
  // would show here.
  const Candle& c = first.candles->at(1);
  EXPECT_EQ(c.Open, 101);
  EXPECT_EQ(c.High, 103);
  EXPECT_EQ(c.Low, 100);
  EXPECT_EQ(c.Close, 102);
  EXPECT_EQ(c.Volume, 0.5);

  const std::string path =
      dir.path() + "/cache/coinbase_BTC-USD_2024-03-01T00:00_2024-03-01T12:00_60.json";
  EXPECT_EQ(historyCachePath(cfg), path);
  EXPECT_EQ(first.log, (std::vector<std::string>{
                           "sandbox: history: downloading coinbase BTC-USD candles "
                           "2024-03-01T00:00 -> 2024-03-01T12:00 (granularity=60s)",
                           "sandbox: history: cached 720 candles to " + path,
                       }));
  // The mask can only be read by setting it, so it is put back at once. The modes asked for are
  // reduced by it: with a mask of 027 the directory would have 0750 and the file 0640.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(modeOf(dir.path() + "/cache"), 0755u & ~mask);
  EXPECT_EQ(modeOf(path), 0644u & ~mask);
  const auto content = readWholeFile(path);
  ASSERT_TRUE(content.has_value());
  // Compared as text, which also fixes the order of the members, the millisecond time stamps and
  // the start and end exactly as configured.
  EXPECT_TRUE(content->starts_with(
      R"({"source":"coinbase","symbol":"BTC-USD","granularity_sec":60,"start":"2024-03-01T00:00",)"
      R"("end":"2024-03-01T12:00","candles":[{"ts":1709251200000,"open":100,"high":102,"low":99,)"
      R"("close":101,"volume":0.5},{"ts":1709251260000,)"))
      << content->substr(0, 300);
  EXPECT_TRUE(content->ends_with("}]}"));

  const Loaded second = load(cfg);
  ASSERT_TRUE(second.candles.has_value());
  EXPECT_EQ(times(*second.candles), times(*first.candles));
  EXPECT_EQ(second.log, std::vector<std::string>{"sandbox: history: cache hit (" + path + ")"});
  // Still the three requests of the first load: the second one sent none.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(History, BitstampPagesBackwardsUntilTheStart) {
  // 1500 minutes from the start; each page holds the newest 1000 up to its end.
  FakeHttpServer server(test::bitstampCandles(test::minuteCandles(kMarch1, 1500)));
  const test::TempDir dir;
  const Config cfg =
      feedConfig("bitstamp", server, dir.path(), "2024-03-01T00:00", "2024-03-02T01:00");
  const Loaded loaded = load(cfg);
  ASSERT_TRUE(loaded.candles.has_value()) << loaded.candles.error().text;
  // The range has minutes 0 to 1499. The first page brings the newest 1000, minutes 500 to 1499,
  // so the next request ends one step before minute 500, at 1709281140, and brings minutes 0 to
  // 499. That reaches the start and ends the paging.
  const std::int64_t oldestOfFirstPage = kMarch1 + 500 * 60;
  EXPECT_EQ(targets(server),
            (std::vector<std::string>{
                "/api/v2/ohlc/btcusd/?step=60&limit=1000&start=1709251200&end=1709341200",
                "/api/v2/ohlc/btcusd/?step=60&limit=1000&start=1709251200&end=" +
                    std::to_string(oldestOfFirstPage - 60),
            }));
  EXPECT_EQ(times(*loaded.candles), times(test::minuteCandles(kMarch1, 1500)));
}

TEST(History, BitstampStopsOnAPageWithNothingNew) {
  // The server ignores the requested end and always sends the same page: the second page
  // brings only candles already seen.
  const std::vector<Candle> candles = test::minuteCandles(kMarch1 + 3600, 10);
  // Declared before the server, whose handler keeps a reference to it.
  auto serve = test::bitstampCandles(candles);
  FakeHttpServer server([&serve](const FakeHttpServer::Request& request) {
    FakeHttpServer::Request wholeRange = request;
    // Whatever range was asked for, the fake is given one that covers everything, so it returns
    // the same ten candles each time.
    wholeRange.target = "/api/v2/ohlc/btcusd/?limit=1000&start=0&end=9999999999";
    return serve(wholeRange);
  });
  const test::TempDir dir;
  const Loaded loaded = load(feedConfig("bitstamp", server, dir.path()));
  ASSERT_TRUE(loaded.candles.has_value()) << loaded.candles.error().text;
  // The first page's oldest candle is at 01:00, an hour after the start, so a second page is
  // requested. It repeats the first, and since the oldest time no longer moves, going on would
  // only repeat the same request.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(times(*loaded.candles), times(candles));
}

// Each case lets the first answer fail in one way and checks that the error names the source, the
// full URL and the reason.
TEST(History, DownloadFailuresCarryTheirCause) {
  const std::string bitstampURL =
      "/api/v2/ohlc/btcusd/?step=60&limit=1000&start=1709251200&"
      "end=1709294400";
  const std::string coinbaseURL =
      "/products/BTC-USD/candles?start=2024-03-01T00:00:00Z&end=2024-03-01T05:00:00Z&"
      "granularity=60";
  const struct {
    std::string name;
    std::string source;
    // Members left out of a reply keep their defaults, so a case states only what matters to it.
    FakeHttpServer::Reply reply;
    std::string url;
    std::string cause;
  } cases[] = {
      {"status", "coinbase", {.status = 500, .body = "[]"}, coinbaseURL, "status 500"},
      {"not rows",
       "coinbase",
       {.body = R"({"message":"no"})"},
       coinbaseURL,
       "want array, got object"},
      {"short row",
       "coinbase",
       {.body = "[[1709251200,1,2]]"},
       coinbaseURL,
       "row 0: want 6 numbers, got 3"},
      {"string in row",
       "coinbase",
       {.body = R"([[1709251200,"1",2,3,4,5]])"},
       coinbaseURL,
       "row 0: want number, got string"},
      {"bad open",
       "bitstamp",
       {.body = R"({"data":{"ohlc":[{"timestamp":"1709251200","open":"abc","high":"1",)"
                R"("low":"1","close":"1","volume":"1"}]}})"},
       bitstampURL,
       R"(open "abc": invalid syntax)"},
      {"numbers, not strings",
       "bitstamp",
       {.body = R"({"data":{"ohlc":[{"timestamp":1709251200,"open":"1"}]}})"},
       bitstampURL,
       "data: ohlc: 0: timestamp: want string, got integer"},
      {"bad timestamp",
       "bitstamp",
       {.body = R"({"data":{"ohlc":[{"timestamp":"99999999999999999","open":"1"}]}})"},
       bitstampURL,
       R"(timestamp "99999999999999999": value out of range)"},
      {"not JSON", "bitstamp", {.body = "<html>"}, bitstampURL, "json: "},
  };
  for (const auto& c : cases) {
    // A server and a directory for each case: the request count starts at zero and no cache is
    // found.
    FakeHttpServer server([&c](const FakeHttpServer::Request&) { return c.reply; });
    const test::TempDir dir;
    const Loaded loaded = load(feedConfig(c.source, server, dir.path()));
    ASSERT_FALSE(loaded.candles.has_value()) << c.name;
    const std::string want =
        "history: download: " + c.source + ": Get \"" + server.url() + c.url + "\": " + c.cause;
    // Only the start is compared, because after "json: " comes the parser's own wording.
    EXPECT_TRUE(loaded.candles.error().text.starts_with(want))
        << c.name << "\n  got:  " << loaded.candles.error().text << "\n  want: " << want;
    // A failed request is not repeated, and no further window or page is tried.
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
  }
}

TEST(History, ABaseURLWithAFinalSlashMakesTheSameRequests) {
  const std::pair<std::string, std::string> cases[] = {
      {"coinbase",
       "/products/BTC-USD/candles?start=2024-03-01T00:00:00Z&end=2024-03-01T05:00:00Z&"
       "granularity=60"},
      {"bitstamp", "/api/v2/ohlc/btcusd/?step=60&limit=1000&start=1709251200&end=1709294400"},
  };
  for (const auto& [source, target] : cases) {
    // Answering 503 ends the download at its first request and yields an error that spells out the
    // URL.
    FakeHttpServer server(
        [](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{.status = 503}; });
    const test::TempDir dir;
    Config cfg = feedConfig(source, server, dir.path());
    // Two slashes here and one below: any number at the end has to go, not just one.
    cfg.CoinbaseAPIURL += "//";
    cfg.BitstampAPIURL += "/";
    const Loaded loaded = load(cfg);
    ASSERT_FALSE(loaded.candles.has_value()) << source;
    EXPECT_EQ(targets(server), std::vector<std::string>{target}) << source;
    // The URL once, as the request names it.
    EXPECT_EQ(loaded.candles.error().text, "history: download: " + source + ": Get \"" +
                                               server.url() + target + "\": status 503");
  }
}

TEST(History, LoadErrorsBeforeAndAfterTheDownload) {
  // The server has only candles of the day before, so the download succeeds but nothing falls in
  // the range.
  FakeHttpServer server(test::coinbaseCandles(test::minuteCandles(kMarch1 - 86400, 10)));
  const test::TempDir dir;
  Config cfg = feedConfig("coinbase", server, dir.path(), "2024-03-01T00:00", "2024-03-01T01:00");
  EXPECT_EQ(load(cfg).candles.error().text,
            "history: no candles returned for coinbase BTC-USD 2024-03-01T00:00 -> "
            "2024-03-01T01:00");
  // The same cfg is changed step by step and keeps earlier changes. The source and the start are
  // therefore set back to valid values before the bad symbol is tried.
  cfg.HistorySource = "kraken";
  EXPECT_EQ(load(cfg).candles.error().text, R"(history: unknown source "kraken")");
  cfg.HistoryStart = "2024-03-01";
  EXPECT_TRUE(load(cfg).candles.error().text.starts_with("history: "));
  cfg.HistorySource = "bitstamp";
  cfg.HistoryStart = "2024-03-01T00:00";
  cfg.Symbol = "BTCUSD";
  EXPECT_EQ(
      load(cfg).candles.error().text,
      R"(history: download: symbol "BTCUSD" is not in BASE-QUOTE form required for bitstamp)");
}

TEST(History, CacheFilesThatDoNotServeAreReplaced) {
  FakeHttpServer server(test::coinbaseCandles(test::minuteCandles(kMarch1, 60)));
  const test::TempDir dir;
  const Config cfg =
      feedConfig("coinbase", server, dir.path(), "2024-03-01T00:00", "2024-03-01T01:00");
  const std::string path = historyCachePath(cfg);
  // The beginning of a file that would serve; each case completes it with one thing wrong. The end
  // "01:00Z" does not match "01:00" because the stored text itself is compared.
  const std::string header =
      R"({"source":"coinbase","symbol":"BTC-USD","granularity_sec":60,"start":"2024-03-01T00:00",)";
  const std::string candle =
      R"({"ts":1709251200000,"open":1,"high":1,"low":1,"close":1,"volume":1})";
  const struct {
    std::string name;
    std::string content;
    std::string line;
  } cases[] = {
      {"no candles", header + R"("end":"2024-03-01T01:00","candles":[]})", "does not match"},
      {"other end text", header + R"("end":"2024-03-01T01:00Z","candles":[)" + candle + "]}",
       "does not match"},
      {"cut short", header + R"("end":"2024-03-01T01:00","candles":[)" + candle, ": json: "},
      {"wrong kind", header + R"("end":"2024-03-01T01:00","candles":[{"ts":"1"}]})",
       ": candles: 0: ts: want integer, got string (re-downloading)"},
  };
  for (const auto& c : cases) {
    // Runs again for every case, so it must also succeed when the directory is already there.
    ASSERT_TRUE(makeDirectories(dir.path() + "/cache", 0755).has_value());
    // Replaces the good file that the previous case's load has just cached.
    ASSERT_TRUE(writeFileAtomically(path, c.content, 0644).has_value());
    // The cases share one server, so new requests are counted from here.
    const std::size_t before = server.requests().size();
    const Loaded loaded = load(cfg);
    ASSERT_TRUE(loaded.candles.has_value()) << c.name;
    EXPECT_EQ(loaded.candles->size(), 60u) << c.name;
    EXPECT_GT(server.requests().size(), before) << c.name;
    ASSERT_FALSE(loaded.log.empty());
    // The first line gives the reason the file was refused, the last one reports its replacement.
    EXPECT_TRUE(loaded.log[0].starts_with("sandbox: history: cache " + path)) << loaded.log[0];
    EXPECT_NE(loaded.log[0].find(c.line), std::string::npos) << c.name << ": " << loaded.log[0];
    EXPECT_EQ(loaded.log.back(), "sandbox: history: cached 60 candles to " + path) << c.name;
  }
}

TEST(History, AFailedCacheWriteKeepsTheDownload) {
  FakeHttpServer server(test::coinbaseCandles(test::minuteCandles(kMarch1, 60)));
  const test::TempDir dir;
  // This is the very path feedConfig uses as HistoryCacheDir, so creating the directory fails. The
  // load still returns its candles and the failure appears only in the log.
  const std::string blocker = dir.write("cache", "a file where the directory should be");
  const Config cfg =
      feedConfig("coinbase", server, dir.path(), "2024-03-01T00:00", "2024-03-01T01:00");
  const Loaded loaded = load(cfg);
  ASSERT_TRUE(loaded.candles.has_value());
  EXPECT_EQ(loaded.candles->size(), 60u);
  EXPECT_EQ(loaded.log.back(),
            "sandbox: history: cache mkdir: mkdir " + blocker + ": not a directory");
}

TEST(History, CancellationAndDeadlineEndTheDownload) {
  // A slow first answer is cut by the cancelled run; the pause after a quick one by the deadline.
  FakeHttpServer slow([](const FakeHttpServer::Request&) {
    return FakeHttpServer::Reply{.body = "[]", .delay = 5s};
  });
  const test::TempDir dir;
  boost::asio::io_context io;
  RunContext run(io);
  std::thread canceller([&run] {
    std::this_thread::sleep_for(200ms);
    run.cancel();
  });
  const auto started = Clock::now();
  // Called directly, since load has a RunContext of its own that the other thread could not reach.
  const auto cancelled =
      loadHistory(FetchContext{run, Clock::now() + 120s}, feedConfig("coinbase", slow, dir.path()));
  // Joined before the first ASSERT: a return from the test with the thread still joinable would
  // end the whole program.
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().text.starts_with("history: download: coinbase: "));
  EXPECT_TRUE(cancelled.error().text.ends_with(": context canceled")) << cancelled.error().text;
  // Well under the 5 seconds the answer takes, so it was the cancellation that ended the wait.
  EXPECT_LT(Clock::now() - started, 3s);

  FakeHttpServer quick(test::coinbaseCandles(test::minuteCandles(kMarch1, 720)));
  // Uses the same directory: had the cancelled load left a usable cache file, this one would
  // succeed without downloading. The error names no source, unlike the one above, because the time
  // runs out between requests.
  const Loaded late = load(feedConfig("coinbase", quick, dir.path()), 100ms);
  ASSERT_FALSE(late.candles.has_value());
  EXPECT_EQ(late.candles.error().text, "history: download: context deadline exceeded");
}

TEST(History, BitstampPairAndRows) {
  // An empty second member marks a symbol that must be refused: exactly one dash with text on both
  // sides is required, and the case does not matter.
  const std::pair<std::string, std::string> pairs[] = {
      {"btc-usd", "btcusd"}, {"BTC-USD", "btcusd"}, {"BTCUSD", ""},
      {"BTC-", ""},          {"-USD", ""},          {"BTC-USD-X", ""},
  };
  for (const auto& [symbol, want] : pairs) {
    const auto pair = bitstampPair(symbol);
    if (want.empty()) {
      ASSERT_FALSE(pair.has_value()) << symbol;
      EXPECT_EQ(pair.error().text,
                "symbol \"" + symbol + "\" is not in BASE-QUOTE form required for bitstamp");
    } else {
      EXPECT_EQ(pair.value(), want);
    }
  }
  // The fields are timestamp, open, high, low, close and volume. A leading plus and an exponent
  // are accepted, so "1e2" reads as 100, and the seconds become milliseconds.
  const auto row = parseBitstampRow({"1709251200", "+100.5", "101", "99.25", "1e2", "0.001"});
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->TS, 1709251200000);
  EXPECT_EQ(row->Open, 100.5);
  EXPECT_EQ(row->Close, 100);
  // The timestamps out of range fit 64 bits as seconds but not once multiplied by 1000:
  // 9223372036854776 would become 9223372036854776000, just above the maximum of
  // 9223372036854775807. "NaN" counts as bad syntax, while "1e999" is well formed but too large
  // for a double.
  const std::pair<BitstampRow, std::string> bad[] = {
      {{"12.5", "1", "1", "1", "1", "1"}, R"(timestamp "12.5": invalid syntax)"},
      {{"1", "1", "x", "1", "1", "1"}, R"(high "x": invalid syntax)"},
      {{"1", "1", "1", "NaN", "1", "1"}, R"(low "NaN": invalid syntax)"},
      {{"1", "1", "1", "1", "", "1"}, R"(close "": invalid syntax)"},
      {{"1", "1", "1", "1", "1", "1e999"}, R"(volume "1e999": value out of range)"},
      {{"9223372036854776", "1", "1", "1", "1", "1"},
       R"(timestamp "9223372036854776": value out of range)"},
      {{"-9223372036854775808", "1", "1", "1", "1", "1"},
       R"(timestamp "-9223372036854775808": value out of range)"},
  };
  for (const auto& [input, want] : bad) EXPECT_EQ(parseBitstampRow(input).error().text, want);
}

TEST(History, NormalisationSortsDedupesAndKeepsTheRange) {
  const auto start = parseUTCMinute("2024-03-01T00:00").value();
  const auto end = parseUTCMinute("2024-03-01T00:03").value();
  const std::int64_t t = kMarch1 * 1000;
  // Seven candles, out of order. The one a minute before the start and the one exactly at the end,
  // t + 180000, are dropped, since the range includes its start but not its end. The repeats of t
  // and t + 60000 go too, which leaves three.
  std::vector<Candle> candles = {{.TS = t + 120000}, {.TS = t - 60000},  {.TS = t},
                                 {.TS = t + 60000},  {.TS = t + 180000}, {.TS = t},
                                 {.TS = t + 60000}};
  dedupeAndFilterCandles(candles, start, end);
  EXPECT_EQ(times(candles), (std::vector<std::int64_t>{t, t + 60000, t + 120000}));
}

}  // namespace
}  // namespace sandbox
