#pragma once

#include <cstddef>
#include <string>

#include "metrics/service_metrics.h"

namespace sandbox {

// What a scrape reads at its moment from the queues and the market, which have no counters of
// their own: the sizes of queues that live on the io thread, read there.
struct SampledGauges {
  std::size_t outboundDepth = 0;
  // Every account's queues together.
  std::size_t orderQueueDepth = 0;
  std::size_t fillQueueDepth = 0;
  std::size_t depositQueueDepth = 0;
  double marketPrice = 0;
};

// The page of GET /metrics: every family of the service in the Prometheus text format.
std::string metricsText(const ServiceMetrics& metrics, const SampledGauges& sampled);

}  // namespace sandbox
