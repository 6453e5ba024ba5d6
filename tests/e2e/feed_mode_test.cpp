/*
 * Runs the service binary in feed mode on one hour of history, taken from a fake HTTP server or
 * from a cache file written in advance, and judges it by its log, exit status, download requests
 * and published tickers. The download tests need no hub and name port 1, where nothing is expected
 * to answer. They compare the log after the process has ended, so that it is complete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "support/devhub_process.h"
#include "support/fake_candle_servers.h"
#include "support/hub_client.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::Process;
using test::TempDir;

constexpr auto kWait = 20s;
constexpr std::int64_t kMarch1 = 1709251200;  // 2024-03-01T00:00Z

// The window is fixed at one hour, and the tests' cache file names and candles have to agree with
// it. `extra` lands at the top level at the end of the file, so it must be whole lines.
std::string feedConfig(const TempDir& dir, const std::string& hubURL, const std::string& apiURL,
                       const std::string& extra = "") {
  return dir.write("sandbox.yml", "lumora_ws_url: " + hubURL +
                                      "\nvenue: simv\nmode: feed\nhistory_source: coinbase\n"
                                      "history_start: 2024-03-01T00:00\n"
                                      "history_end: 2024-03-01T01:00\n"
                                      "coinbase_api_url: " +
                                      apiURL + "\n" + extra);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::ranges::find(lines, line) != lines.end();
}

TEST(FeedMode, DownloadsOnceThenStartsFromTheCache) {
  FakeHttpServer server(test::coinbaseCandles(test::minuteCandles(kMarch1, 60)));
  const TempDir dir;
  const std::string config = feedConfig(dir, "ws://127.0.0.1:1/ws", server.url());
  const std::string cachePath =
      dir.path() + "/history_cache/coinbase_BTC-USD_2024-03-01T00:00_2024-03-01T01:00_60.json";
  const std::string loaded =
      "sandbox: history: loaded 60 candles from coinbase (2024-03-01T00:00 -> 2024-03-01T01:00)";
  // Both runs share the directory: the first finds no cache and writes the file, the second reads
  // it. Both log the same loaded line, so the cache message tells them apart, and the single
  // request counted after the loop shows that the second run downloaded nothing.
  for (const std::string& want : {"sandbox: history: cached 60 candles to " + cachePath,
                                  "sandbox: history: cache hit (" + cachePath + ")"}) {
    Process service(SANDBOX_BINARY, {.args = {"-config", config}});
    ASSERT_TRUE(service.waitForLine(loaded, kWait)) << service.stderrText();
    service.signal(SIGINT);
    ASSERT_EQ(service.wait(kWait), 0) << service.stderrText();
    EXPECT_TRUE(contains(service.messages(), want)) << service.stderrText();
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FeedMode, AnInterruptDuringTheDownloadEndsWithStatusOne) {
  // The reply is held back for 10 s so that the download is still pending when the signal comes;
  // the wait for the first request keeps the signal from coming too early.
  FakeHttpServer server([](const FakeHttpServer::Request&) {
    return FakeHttpServer::Reply{.body = "[]", .delay = 10s};
  });
  const TempDir dir;
  Process service(SANDBOX_BINARY,
                  {.args = {"-config", feedConfig(dir, "ws://127.0.0.1:1/ws", server.url())}});
  ASSERT_TRUE(server.waitForRequests(1, kWait)) << service.stderrText();
  service.signal(SIGINT);
  ASSERT_EQ(service.wait(kWait), 1) << service.stderrText();
  const std::string url = server.url() +
                          "/products/BTC-USD/candles?start=2024-03-01T00:00:00Z&end=2024-03-"
                          "01T01:00:00Z&granularity=60";
  EXPECT_EQ(service.messages().back(),
            "sandbox: history: download: coinbase: Get \"" + url + "\": context canceled");
}

TEST(FeedMode, ReplaysTheCachedCandlesToTheHubThenStops) {
  const TempDir dir;
  // Two candles 20 ms apart at a 10 ms ticker: two tickers per candle, open then close.
  dir.write("history_cache/coinbase_BTC-USD_2024-03-01T00:00_2024-03-01T01:00_60.json",
            R"({"source":"coinbase","symbol":"BTC-USD","granularity_sec":60,)"
            R"("start":"2024-03-01T00:00","end":"2024-03-01T01:00","candles":[)"
            R"({"ts":1709251200000,"open":100,"high":120,"low":90,"close":110,"volume":1},)"
            R"({"ts":1709251200020,"open":111,"high":115,"low":101,"close":105,"volume":1}]})");
  test::DevhubProcess hub(DEVHUB_BINARY);
  test::HubClient platform(hub.port());
  platform.subscribe("market.simv.>");
  // The platform has subscribed before this start so as not to miss the first tickers. The history
  // address leads nowhere, so the candles have to come from the cache file.
  Process service(
      SANDBOX_BINARY,
      {.args = {"-config", feedConfig(dir, hub.wsUrl(), "http://127.0.0.1:1",
                                      "ticker_interval_ms: 10\nsnapshot_interval_ms: 100\n")}});
  std::vector<std::string> prices;
  while (prices.size() < 4) {
    const auto ticker =
        platform.nextWhere([](const Envelope& env) { return env.Type == "ticker"; }, kWait);
    ASSERT_TRUE(ticker.has_value()) << service.stderrText();
    // `"price":` is 8 characters long, so the value starts at `at + 8` and runs up to the next
    // comma: `"price":100,` gives 100. Prices are compared as text, so 100.0 would not match.
    const std::size_t at = ticker->Payload.find("\"price\":");
    prices.push_back(ticker->Payload.substr(at + 8, ticker->Payload.find(',', at) - at - 8));
  }
  EXPECT_EQ(prices, (std::vector<std::string>{"100", "110", "111", "105"}));
  ASSERT_TRUE(service.waitForLine(
      "sandbox: history: replay exhausted, market feed stopped (orders/positions unaffected)",
      kWait))
      << service.stderrText();
  // Nothing of the market comes after the exhaustion, though snapshots were due every 100 ms.
  std::this_thread::sleep_for(200ms);
  // Throws away what arrived before the end of the pause; the 500 ms wait that follows then covers
  // five snapshot periods.
  while (platform.next(0ms)) {
  }
  EXPECT_FALSE(platform.next(500ms).has_value());
  service.signal(SIGINT);
  ASSERT_EQ(service.wait(kWait), 0) << service.stderrText();
}

}  // namespace
}  // namespace sandbox
