/*
 * Turns the service's counts into one metrics page. Labelled counters go through byLabel, which
 * pairs each count with its label. Queue depths and the market price come from sampled, which the
 * caller fills in first, and the rest from m. The values are loaded one after another while
 * writers may go on counting, so two related families can differ slightly on one page.
 */
#include "metrics/service_exposition.h"

#include <array>
#include <cstdint>

#include "metrics/exposition.h"

namespace sandbox {
namespace {

// Size is deduced from both arguments, so a label array of another length than the counters does
// not compile. The order is not checked: label i must name enum value i. The samples hold views of
// the labels, so the label text must outlive them.
template <typename Enum, std::size_t Size>
std::array<Exposition::Labelled<std::uint64_t>, Size> byLabel(
    const EnumCounters<Enum, Size>& counters, const std::array<std::string_view, Size>& labels) {
  std::array<Exposition::Labelled<std::uint64_t>, Size> samples;
  for (std::size_t i = 0; i < Size; ++i) {
    samples[i] = {labels[i], counters.value(static_cast<Enum>(i))};
  }
  return samples;
}

}  // namespace

std::string metricsText(const ServiceMetrics& m, const SampledGauges& sampled) {
  Exposition e;
  // The array from byLabel is a temporary that lives until this call returns, long enough for the
  // span made from it.
  e.counter("sandbox_orders_received_total",
            "Order commands received for a simulated account, by kind.", "kind",
            byLabel(m.ordersReceived, kCommandKindLabels));
  e.counter("sandbox_order_final_updates_total",
            "Final order updates handed to the outbound queue, by status.", "status",
            byLabel(m.finalUpdates, kFinalStatusLabels));
  e.counter("sandbox_order_exceptions_total", "Order exceptions sent back, by reason.", "reason",
            byLabel(m.exceptions, kRefusalReasonLabels));
  e.counter("sandbox_fills_total", "Executions applied to accounts, partial ones included.",
            m.fills.value());
  e.counter("sandbox_deposits_total", "Deposits applied to accounts.", m.deposits.value());
  // The amount is a double, so this picks the overload that writes through metricNumber, while the
  // count above is written as a whole number.
  e.counter("sandbox_deposited_amount_total", "Sum of the deposits applied to accounts.",
            m.depositedAmount.value());
  e.counter("sandbox_envelopes_published_total",
            "Envelopes written to the hub, by family; one sent again after a reconnection counts "
            "again.",
            "family", byLabel(m.envelopesPublished, kEnvelopeFamilyLabels));
  e.counter("sandbox_envelopes_dropped_total",
            "Best-effort envelopes dropped because the outbound queue was full, by family.",
            "family", byLabel(m.envelopesDropped, kEnvelopeFamilyLabels));
  e.gauge("sandbox_outbound_queue_depth", "Envelopes waiting in the outbound queue.",
          static_cast<double>(sampled.outboundDepth));
  // Gauges take doubles, so the depths are converted; each is exact up to 2^53.
  const std::array<Exposition::Labelled<double>, 3> accountQueues{
      {{"orders", static_cast<double>(sampled.orderQueueDepth)},
       {"fills", static_cast<double>(sampled.fillQueueDepth)},
       {"deposits", static_cast<double>(sampled.depositQueueDepth)}}};
  e.gauge("sandbox_account_queue_depth", "Items waiting in every account's queues, by queue.",
          "queue", accountQueues);
  e.gauge("sandbox_hub_link_up", "1 while the hub connection is up and subscribed, else 0.",
          m.hubLinkUp.value());
  e.counter("sandbox_hub_connects_total", "Hub connections established.", m.hubConnects.value());
  e.counter("sandbox_hub_reconnects_total",
            "Waits before connecting to the hub again, after a failed or lost connection.",
            m.hubReconnects.value());
  e.gauge("sandbox_hub_reconnect_backoff_seconds",
          "The wait before the next connection attempt; 0 while connected.",
          m.hubReconnectBackoffSeconds.value());
  e.counter("sandbox_route_changes_applied_total",
            "Route changes applied to accounts, by where they came from.", "source",
            byLabel(m.routeChangesApplied, kRouteSourceLabels));
  e.gauge("sandbox_market_price", "The last market price.", sampled.marketPrice);
  // read gives a copy, so the bucket lines and the count agree even while orders go on ending.
  e.histogram("sandbox_order_latency_seconds",
              "From a new order's arrival to its final update handed to the outbound queue.",
              m.orderLatency.read());
  e.histogram("sandbox_admin_request_duration_seconds",
              "Admin API requests, from the request's header read to the answer written.",
              m.adminLatency.read());
  return e.text();
}

}  // namespace sandbox
