#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "accounts/route_set.h"
#include "async/run_context.h"
#include "config/config.h"

namespace sandbox {

// Fetches the platform's routes again whenever route changes may have been missed: after a
// reconnection, since changes sent while no connection was up are lost, and after a change
// that found its queue full. When the start-up seed failed, the first connection fetches too,
// and a failed fetch is tried again with a growing pause until one succeeds. Changes applied
// while a fetch is on its way keep what they made of their routes.
//
// The requests are blocking HTTP exchanges, so they run on a thread of their own; the calls
// below only wake it and are safe from any thread.
class RouteResync {
 public:
  RouteResync(RunContext& run, const Config& cfg, const RouteSets& routeSets, bool startupSeeded);
  ~RouteResync();
  RouteResync(const RouteResync&) = delete;
  RouteResync& operator=(const RouteResync&) = delete;

  void afterConnection();
  void afterDroppedChange();

 private:
  void work();
  // True when the routes were fetched and applied.
  bool fetchOnce();
  void want();

  RunContext& run_;
  const Config& cfg_;
  const RouteSets& routeSets_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  bool skipConnection_;      // the start-up seed stands for the first connection
  std::size_t dropped_ = 0;  // route changes that found their queue full, not yet reported
  RunContext::Subscription cancelled_;
  std::thread worker_;
};

}  // namespace sandbox
