/*
 * Checks that the service's random draws hang on its seed alone: equal seeds repeat the ticker
 * prices and the fill quantities, and another seed gives another price path. Each run has its own
 * directory, hub, client and service, so nothing carries over from one to the next. The client
 * subscribes before the service starts, so the tickers it collects can begin with the first. Each
 * order is followed to its last fill before the next is sent, which keeps the draws for the splits
 * in one order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/devhub_process.h"
#include "support/hub_client.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::DevhubProcess;
using test::HubClient;
using test::Process;
using test::TempDir;

constexpr auto kWait = 30s;
constexpr int kTickers = 30;
constexpr int kOrders = 8;

// What a run publishes that does not hang on when commands arrive: the market's first tickers,
// and the quantities of the fills of orders placed one at a time.
struct RunFigures {
  std::vector<double> tickerPrices;
  std::vector<double> fillQuantities;
};

RunFigures runOnce(std::int64_t seed) {
  TempDir dir;
  DevhubProcess hub(DEVHUB_BINARY, {});
  HubClient platform(hub.port(), {{"X-Service-Name", "platform"}});
  platform.subscribe("market.simv.>");
  platform.subscribe("order.simv.>");
  const std::string config = dir.write(
      "sandbox.yml", fmt::format("name: simsvc\nvenue: simv\nlumora_ws_url: {}\nrandom_seed: {}\n"
                                 "ticker_interval_ms: 20\nfill_delay_min_ms: 0\n"
                                 "fill_delay_max_ms: 5\npartial_fill_prob: 0.5\n"
                                 "accounts:\n  - account_id: a\n",
                                 hub.wsUrl(), seed));
  Process service(SANDBOX_BINARY, Process::Options{.args = {"-config", config}});
  RunFigures out;
  simdjson::dom::parser parser;
  for (int i = 0; i < kTickers; ++i) {
    const auto ticker = platform.nextWhere(
        [](const Envelope& e) { return e.Source == "simsvc" && e.Type == "ticker"; }, kWait);
    if (!ticker) {
      ADD_FAILURE() << "no ticker\n" << service.stderrText();
      return out;
    }
    out.tickerPrices.push_back(double(parser.parse(ticker->Payload)["price"]));
  }
  for (int i = 0; i < kOrders; ++i) {
    const std::string id = "o" + std::to_string(i);
    platform.publish(envelope("platform", "order", "order.simv.a",
                              R"({"order_id":")" + id +
                                  R"(","account_id":"a","symbol":"BTC-USD","side":"buy",)"
                                  R"("qty":1,"status":"new"})"));
    // An order filled in one piece adds one entry, one split in two adds two. The status, not a
    // sum of quantities, tells which fill is the last.
    for (;;) {
      const auto fill = platform.nextWhere(
          [&](const Envelope& e) {
            return e.Source == "simsvc" && e.Topic == "order.simv.a.filled";
          },
          kWait);
      if (!fill) {
        ADD_FAILURE() << "no fill of " << id << "\n" << service.stderrText();
        return out;
      }
      // The element points into the parser's own memory, which the next parse overwrites, so both
      // fields are read before that.
      const simdjson::dom::element payload = parser.parse(fill->Payload);
      out.fillQuantities.push_back(double(payload["qty"]));
      if (std::string_view(payload["status"]) == "filled") break;
    }
  }
  service.signal(SIGINT);
  EXPECT_EQ(service.wait(kWait), 0) << service.stderrText();
  return out;
}

TEST(ReproducibleRuns, TheSameSeedGivesTheSamePricePathAndTheSameFillSplits) {
  const RunFigures first = runOnce(7);
  const RunFigures again = runOnce(7);
  // A run that timed out returns short vectors, and two empty ones would compare equal; this rules
  // that out for the tickers.
  ASSERT_EQ(first.tickerPrices.size(), std::size_t{kTickers});
  EXPECT_EQ(first.tickerPrices, again.tickerPrices);
  EXPECT_EQ(first.fillQuantities, again.fillQuantities);
  // Some orders split and some did not, so the splits were drawn and compared.
  EXPECT_GT(first.fillQuantities.size(), std::size_t{kOrders});
  // For 8 orders the count must lie between 9 and 15: three orders split in two, say, give 11.
  EXPECT_LT(first.fillQuantities.size(), std::size_t{2 * kOrders});

  const RunFigures other = runOnce(8);
  EXPECT_NE(first.tickerPrices, other.tickerPrices);
}

}  // namespace
}  // namespace sandbox
