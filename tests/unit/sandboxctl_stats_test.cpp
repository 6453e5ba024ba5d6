/*
 * Covers the path from a metrics page in the Prometheus text format to the summary a person reads:
 * MetricsPage parses the text, value, samples and quantile query it, and statsText lays out the
 * result. The last test parses what metricsText writes, so it also checks that writer and reader
 * agree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "metrics/service_exposition.h"
#include "metrics/service_metrics.h"
#include "metrics_page.h"
#include "stats_text.h"

namespace sandbox::ctl {
namespace {

using namespace std::chrono_literals;

// value answers only for a sample without labels, so b has to be fetched through samples. Label
// escapes are undone, and the trailing timestamp does not affect the value.
TEST(SandboxctlStats, ReadsSamplesAndRefusesWhatIsNotOne) {
  const auto page = MetricsPage::parse(
      "# HELP a_total A.\n# TYPE a_total counter\na_total 3\n\n"
      "b{kind=\"x\\\"y\",z=\"w\"} 1.5 1700000000000\nc +Inf\n");
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(page->value("a_total"), 3);
  EXPECT_EQ(page->value("b"), std::nullopt);  // only with labels
  const auto b = page->samples("b");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b.front()->labels,
            (std::vector<std::pair<std::string, std::string>>{{"kind", "x\"y"}, {"z", "w"}}));
  EXPECT_EQ(b.front()->value, 1.5);
  EXPECT_EQ(page->value("c"), std::numeric_limits<double>::infinity());

  for (const char* bad : {"a", "a{b} 1", "a{b=\"1\" 2", "a one", "{b=\"1\"} 2"}) {
    const auto refused = MetricsPage::parse(std::string("# x\n") + bad + "\n");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text, "line 2 is not a sample") << bad;
  }
}

TEST(SandboxctlStats, EstimatesQuantilesFromTheBuckets) {
  const auto page = MetricsPage::parse(
      "h_bucket{le=\"0.1\"} 0\nh_bucket{le=\"0.2\"} 50\nh_bucket{le=\"0.4\"} 100\n"
      "h_bucket{le=\"+Inf\"} 100\n"
      "first_bucket{le=\"0.1\"} 10\nfirst_bucket{le=\"+Inf\"} 10\n"
      "beyond_bucket{le=\"0.1\"} 1\nbeyond_bucket{le=\"+Inf\"} 3\n"
      "empty_bucket{le=\"0.1\"} 0\nempty_bucket{le=\"+Inf\"} 0\n");
  ASSERT_TRUE(page);
  // A quantile is interpolated linearly inside the bucket its rank falls in. For h at 0.25 the
  // rank is 25 of 100, half way through the 50 observations between 0.1 and 0.2, giving 0.15. The
  // first bucket starts at 0, and a rank in the +Inf bucket yields the largest finite bound, so
  // beyond gives 0.1.
  const struct {
    const char* histogram;
    double q;
    std::optional<double> expected;
  } cases[] = {
      {"h", 0.25, 0.15},           {"h", 0.5, 0.2},      {"h", 0.99, 0.396},
      {"first", 0.5, 0.05},        {"beyond", 0.5, 0.1}, {"empty", 0.5, std::nullopt},
      {"none", 0.5, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto q = page->quantile(c.histogram, c.q);
    ASSERT_EQ(q.has_value(), c.expected.has_value()) << c.histogram << " " << c.q;
    if (q) {
      EXPECT_NEAR(*q, *c.expected, 1e-12) << c.histogram << " " << c.q;
    }
  }
}

TEST(SandboxctlStats, ShowsTheServicesPageForAPerson) {
  ServiceMetrics m;
  m.ordersReceived.add(CommandKind::Place, 2);
  m.ordersReceived.add(CommandKind::Cancel);
  m.envelopesDropped.add(EnvelopeFamily::Ticker, 7);
  m.hubReconnects.add(3);
  m.hubReconnectBackoffSeconds.set(2);
  // Both observations land in the bucket from 5 to 10 ms, so p50 is 5 + 5 * 0.5 = 7.5 and p99 is 5
  // + 5 * 0.99 = 9.95, not the 10 ms observed.
  m.orderLatency.observe(10ms);
  m.orderLatency.observe(10ms);
  const auto page =
      MetricsPage::parse(metricsText(m, SampledGauges{.fillQueueDepth = 2, .marketPrice = 100.5}));
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(statsText(*page),
            "orders received    3  new 2, cancel 1\n"
            "final updates      0\n"
            "exceptions         0\n"
            "fills              0\n"
            "deposits           0  amount 0\n"
            "envelopes dropped  7  ticker 7\n"
            "outbound queue     0\n"
            "account queues     orders 0, fills 2, deposits 0\n"
            "hub link           down  connects 0, reconnects 3, next attempt within 2 s\n"
            "market price       100.5\n"
            "order latency      p50 7.5 ms, p99 9.95 ms (2 observed)\n"
            "admin requests     none yet\n");
}

}  // namespace
}  // namespace sandbox::ctl
