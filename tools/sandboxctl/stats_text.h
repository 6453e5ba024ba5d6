#pragma once

#include <string>

#include "metrics_page.h"

namespace sandbox::ctl {

// The key figures of the service's metrics page, one line each, for a person: orders received,
// final updates, exceptions, fills, deposits, envelopes dropped, queue depths, the hub link and
// the market price, each with its non-zero parts by label, and the median and 99th percentile
// of the order and admin request latencies, estimated from their buckets.
std::string statsText(const MetricsPage& page);

}  // namespace sandbox::ctl
