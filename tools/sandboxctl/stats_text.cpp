/*
 * Turns a parsed metrics page into a short table for a person. Small helpers each render one kind
 * of figure: a labelled family, a single value, a latency histogram or the hub link. The final
 * function pairs their results with row titles and lays them out. Metrics absent from the page
 * still give a row.
 */
#include "stats_text.h"

#include <fmt/format.h>

#include <string_view>

#include "number_text.h"

namespace sandbox::ctl {
namespace {

// "3  new 2, cancel 1": the family's total, then its non-zero parts by their one label.
std::string byLabel(const MetricsPage& page, std::string_view name) {
  double total = 0;
  std::string parts;
  for (const MetricSample* s : page.samples(name)) {
    // Zero and unlabelled samples are left out of the parts but still pass through the total.
    total += s->value;
    if (s->value == 0 || s->labels.empty()) continue;
    if (!parts.empty()) parts += ", ";
    // Only the first label is shown, so samples that differ in a later label appear as separate
    // parts with the same word.
    parts += s->labels.front().second + " " + decimalText(s->value);
  }
  // With no parts, only the total is shown, which is 0 for a family without samples.
  return parts.empty() ? decimalText(total) : decimalText(total) + "  " + parts;
}

// Every part by its label, zeros included: "orders 0, fills 2, deposits 0".
std::string everyLabel(const MetricsPage& page, std::string_view name) {
  std::string parts;
  for (const MetricSample* s : page.samples(name)) {
    // An unlabelled sample has no word to show and is skipped; a family without labelled samples
    // gives an empty text.
    if (s->labels.empty()) continue;
    if (!parts.empty()) parts += ", ";
    parts += s->labels.front().second + " " + decimalText(s->value);
  }
  return parts;
}

std::string figure(const MetricsPage& page, std::string_view name) {
  // A dash keeps a missing metric apart from one whose value is zero.
  const auto value = page.value(name);
  return value ? decimalText(*value) : "-";
}

// "850 µs", "12.5 ms", "2.5 s".
std::string durationText(double seconds) {
  // Three significant digits are kept: 0.00085 gives "850 µs" and 0.0125 gives "12.5 ms". From
  // 1000 s on the format turns to an exponent, so 1234 shows as "1.23e+03 s".
  if (seconds < 1e-3) return fmt::format("{:.3g} µs", seconds * 1e6);
  if (seconds < 1) return fmt::format("{:.3g} ms", seconds * 1e3);
  return fmt::format("{:.3g} s", seconds);
}

// "p50 12.5 ms, p99 40 ms (20 observed)", or "none yet".
std::string latency(const MetricsPage& page, std::string_view histogram) {
  const auto p50 = page.quantile(histogram, 0.5);
  const auto p99 = page.quantile(histogram, 0.99);
  // Both quantiles must exist, otherwise neither is shown.
  if (!p50 || !p99) return "none yet";
  const double count = page.value(std::string(histogram) + "_count").value_or(0);
  return fmt::format("p50 {}, p99 {} ({} observed)", durationText(*p50), durationText(*p99),
                     decimalText(count));
}

std::string hubLink(const MetricsPage& page) {
  // A page without this gauge reads as a link that is down.
  const bool up = page.value("sandbox_hub_link_up").value_or(0) > 0;
  std::string text = fmt::format("{}  connects {}, reconnects {}", up ? "up" : "down",
                                 figure(page, "sandbox_hub_connects_total"),
                                 figure(page, "sandbox_hub_reconnects_total"));
  // The backoff matters only while the link is down, so a working link does not mention it.
  if (!up) {
    const double backoff = page.value("sandbox_hub_reconnect_backoff_seconds").value_or(0);
    text += ", next attempt within " + durationText(backoff);
  }
  return text;
}

}  // namespace

std::string statsText(const MetricsPage& page) {
  // The order of the entries is the order of the printed rows.
  const std::pair<std::string_view, std::string> lines[] = {
      {"orders received", byLabel(page, "sandbox_orders_received_total")},
      {"final updates", byLabel(page, "sandbox_order_final_updates_total")},
      {"exceptions", byLabel(page, "sandbox_order_exceptions_total")},
      {"fills", figure(page, "sandbox_fills_total")},
      {"deposits", figure(page, "sandbox_deposits_total") + "  amount " +
                       figure(page, "sandbox_deposited_amount_total")},
      {"envelopes dropped", byLabel(page, "sandbox_envelopes_dropped_total")},
      {"outbound queue", figure(page, "sandbox_outbound_queue_depth")},
      {"account queues", everyLabel(page, "sandbox_account_queue_depth")},
      {"hub link", hubLink(page)},
      {"market price", figure(page, "sandbox_market_price")},
      {"order latency", latency(page, "sandbox_order_latency_seconds")},
      {"admin requests", latency(page, "sandbox_admin_request_duration_seconds")},
  };
  std::string text;
  // Titles are padded to 18 characters, so values start in column 20. The longest, "envelopes
  // dropped", has 17; a title above 18 would push its value out of line.
  for (const auto& [what, shown] : lines) text += fmt::format("{:<18} {}\n", what, shown);
  return text;
}

}  // namespace sandbox::ctl
