/*
 * Checks the metrics page, written in the Prometheus text format, from single families up to the
 * whole service page. Counters and a latency histogram are filled by hand and passed to
 * Exposition, whose text is compared in full where it is short and by single lines where it is
 * long. For the service page, metricsText joins the counts kept in ServiceMetrics with gauges the
 * caller samples and hands over.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <limits>

#include "metrics/counter.h"
#include "metrics/exposition.h"
#include "metrics/service_exposition.h"
#include "metrics/service_metrics.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;

TEST(MetricsExposition, WritesFamiliesWithHelpTypeAndEscapedLabels) {
  Counter received;
  received.add();
  received.add(2);
  Exposition e;
  // The second label holds a quote, a backslash and a line break, the three characters the format
  // escapes in label values. Its count of 0 must still be written.
  const std::array<Exposition::Labelled<std::uint64_t>, 2> kinds{
      {{"new", received.value()}, {"odd \"kind\"\\\n", 0}}};
  e.counter("sandbox_orders_received_total", "Order commands taken, by kind.", "kind", kinds);
  e.gauge("sandbox_market_price", "The last market price.\nIn quote units.", 105000.5);
  // Infinity has its own spelling in the format, +Inf, which ordinary number output would not
  // give.
  const std::array<Exposition::Labelled<double>, 1> up{
      {{"hub", std::numeric_limits<double>::infinity()}}};
  e.gauge("sandbox_link_up", "Whether the link is up.", "peer", up);
  EXPECT_EQ(e.text(),
            "# HELP sandbox_orders_received_total Order commands taken, by kind.\n"
            "# TYPE sandbox_orders_received_total counter\n"
            "sandbox_orders_received_total{kind=\"new\"} 3\n"
            "sandbox_orders_received_total{kind=\"odd \\\"kind\\\"\\\\\\n\"} 0\n"
            "# HELP sandbox_market_price The last market price.\\nIn quote units.\n"
            "# TYPE sandbox_market_price gauge\n"
            "sandbox_market_price 105000.5\n"
            "# HELP sandbox_link_up Whether the link is up.\n"
            "# TYPE sandbox_link_up gauge\n"
            "sandbox_link_up{peer=\"hub\"} +Inf\n");
}

TEST(MetricsExposition, AHistogramCountsEachObservationInItsBucketAndAllAbove) {
  LatencyHistogram h;
  h.observe(30us);  // the first bucket (50 µs)
  h.observe(50us);  // on a bound: that bucket
  h.observe(3ms);   // 5 ms
  h.observe(20s);   // beyond the last: +Inf only
  h.observe(-1ms);  // a clock that went back counts as 0
  // Buckets are cumulative. 30 µs, 50 µs and the -1 ms taken as 0 make 3 in the first, and 3 ms
  // raises the later ones to 4. The 20 s is beyond the last finite bound, so it appears in count
  // alone, which is 5.
  const LatencyHistogram::Reading r = h.read();
  EXPECT_EQ(r.cumulative.front(), 3u);
  EXPECT_EQ(r.cumulative[6], 4u);  // le 0.005
  EXPECT_EQ(r.cumulative.back(), 4u);
  EXPECT_EQ(r.count, 5u);
  // 0.00003 + 0.00005 + 0.003 + 20 = 20.00308. The negative observation adds nothing instead of
  // lowering the sum.
  EXPECT_NEAR(r.sumSeconds, 20.00308, 1e-9);

  Exposition e;
  e.histogram("sandbox_order_latency_seconds", "Order to final update.", r);
  const std::string& text = e.text();
  EXPECT_NE(text.find("# TYPE sandbox_order_latency_seconds histogram\n"), std::string::npos);
  // Bounds are written in seconds, so 50 µs reads 5e-05.
  EXPECT_NE(text.find("sandbox_order_latency_seconds_bucket{le=\"5e-05\"} 3\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("sandbox_order_latency_seconds_bucket{le=\"10\"} 4\n"), std::string::npos);
  // The reading has no bucket of its own for +Inf. The line equals the total count, one more than
  // the bucket of 10 s because of the 20 s observation.
  EXPECT_NE(text.find("sandbox_order_latency_seconds_bucket{le=\"+Inf\"} 5\n"), std::string::npos);
  EXPECT_NE(text.find("sandbox_order_latency_seconds_count 5\n"), std::string::npos);
  EXPECT_NE(text.find("sandbox_order_latency_seconds_sum 20.00308\n"), std::string::npos) << text;
}

TEST(MetricsExposition, EnvelopeTypesFallIntoTheirFamilies) {
  const struct {
    std::string_view type;
    EnvelopeFamily family;
  } cases[] = {
      {"ticker", EnvelopeFamily::Ticker},
      {"trade", EnvelopeFamily::Trade},
      {"snapshot", EnvelopeFamily::Snapshot},
      {"order", EnvelopeFamily::Order},
      {"account", EnvelopeFamily::Account},
      {"position", EnvelopeFamily::Position},
      {"", EnvelopeFamily::Other},
      {"t", EnvelopeFamily::Other},
      {"tickers", EnvelopeFamily::Other},
      {"tirade", EnvelopeFamily::Other},
      {"orders", EnvelopeFamily::Other},
      {"changes", EnvelopeFamily::Other},
  };
  // The rows for Other include a bare first letter, known names with an extra "s", and "tirade",
  // which begins and ends like "trade". A match on a prefix or on a few letters would put some of
  // them into the wrong family.
  for (const auto& c : cases) {
    EXPECT_EQ(envelopeFamily(c.type), c.family) << c.type;
  }
}

TEST(MetricsExposition, TheServicePageShowsEachCountUnderItsLabel) {
  ServiceMetrics m;
  m.ordersReceived.add(CommandKind::Place, 3);
  m.ordersReceived.add(CommandKind::Resize);
  m.exceptions.add(RefusalReason::AccountBusy, 2);
  // The family is looked up from the envelope's type, so this also ties envelopeFamily to the
  // label printed below.
  m.envelopesDropped.add(envelopeFamily("position"), 4);
  m.depositedAmount.add(250.5);
  m.hubReconnectBackoffSeconds.set(1.5);
  // One call feeds two families, the final updates by status and the latency histogram. The
  // measured time varies from run to run, so only the histogram's count is checked.
  m.orderEnded(FinalStatus::Cancelled, std::chrono::steady_clock::now());
  const std::string text =
      metricsText(m, SampledGauges{.outboundDepth = 7, .fillQueueDepth = 2, .marketPrice = 101.25});
  // Each line is searched for by itself, so the order of the families is left open. The closing
  // line break keeps a value of 1 from matching 10, and the zero rows show that labels are listed
  // before anything is counted under them.
  for (const std::string_view line : {
           "sandbox_orders_received_total{kind=\"new\"} 3\n",
           "sandbox_orders_received_total{kind=\"resize\"} 1\n",
           "sandbox_orders_received_total{kind=\"cancel\"} 0\n",
           "sandbox_order_exceptions_total{reason=\"account_busy\"} 2\n",
           "sandbox_order_final_updates_total{status=\"cancelled\"} 1\n",
           "sandbox_order_latency_seconds_count 1\n",
           "sandbox_envelopes_dropped_total{family=\"position\"} 4\n",
           "sandbox_envelopes_dropped_total{family=\"ticker\"} 0\n",
           "sandbox_deposited_amount_total 250.5\n",
           "sandbox_outbound_queue_depth 7\n",
           "sandbox_account_queue_depth{queue=\"fills\"} 2\n",
           "sandbox_account_queue_depth{queue=\"orders\"} 0\n",
           "sandbox_hub_reconnect_backoff_seconds 1.5\n",
           "sandbox_market_price 101.25\n",
           "# TYPE sandbox_admin_request_duration_seconds histogram\n",
       }) {
    // Prints the line sought and then the whole page, as the position found says nothing about
    // what was written instead.
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

}  // namespace
}  // namespace sandbox
