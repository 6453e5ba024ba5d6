#pragma once

#include <boost/asio/awaitable.hpp>

#include "accounts/route_set.h"
#include "async/run_context.h"
#include "config/config.h"
#include "queues/envelope_queue.h"

namespace sandbox {

// Applies the route changes that the hub connection queues, until the run is cancelled. A
// change adds, replaces or removes one route in its account's set; a change that does not
// decode, or belongs to another venue or to an account without a set, is skipped silently.
boost::asio::awaitable<void> runRoutesManager(RunContext& run, const Config& cfg,
                                              const RouteSets& routeSets, EnvelopeQueue& changesCh);

}  // namespace sandbox
