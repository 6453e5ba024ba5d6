#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <limits>

#include "metrics/counter.h"
#include "metrics/exposition.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;

TEST(MetricsExposition, WritesFamiliesWithHelpTypeAndEscapedLabels) {
  Counter received;
  received.add();
  received.add(2);
  Exposition e;
  const std::array<Exposition::Labelled<std::uint64_t>, 2> kinds{
      {{"new", received.value()}, {"odd \"kind\"\\\n", 0}}};
  e.counter("sandbox_orders_received_total", "Order commands taken, by kind.", "kind", kinds);
  e.gauge("sandbox_market_price", "The last market price.\nIn quote units.", 105000.5);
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
  const LatencyHistogram::Reading r = h.read();
  EXPECT_EQ(r.cumulative.front(), 3u);
  EXPECT_EQ(r.cumulative[6], 4u);  // le 0.005
  EXPECT_EQ(r.cumulative.back(), 4u);
  EXPECT_EQ(r.count, 5u);
  EXPECT_NEAR(r.sumSeconds, 20.00308, 1e-9);

  Exposition e;
  e.histogram("sandbox_order_latency_seconds", "Order to final update.", r);
  const std::string& text = e.text();
  EXPECT_NE(text.find("# TYPE sandbox_order_latency_seconds histogram\n"), std::string::npos);
  EXPECT_NE(text.find("sandbox_order_latency_seconds_bucket{le=\"5e-05\"} 3\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("sandbox_order_latency_seconds_bucket{le=\"10\"} 4\n"), std::string::npos);
  EXPECT_NE(text.find("sandbox_order_latency_seconds_bucket{le=\"+Inf\"} 5\n"), std::string::npos);
  EXPECT_NE(text.find("sandbox_order_latency_seconds_count 5\n"), std::string::npos);
  EXPECT_NE(text.find("sandbox_order_latency_seconds_sum 20.00308\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace sandbox
