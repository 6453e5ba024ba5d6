/*
 * Runs one worker thread that fetches the whole route list again on request and reconciles every
 * route set with it. Callers only set flags under the mutex and wake the worker, so requests made
 * before it wakes merge into one fetch. The worker drops the mutex for the blocking fetch, then
 * either waits for the next request or pauses and retries. Run cancellation and the destructor
 * both stop it through the same flag.
 */
#include "accounts/route_resync.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accounts/route_seed.h"
#include "accounts/routes_manager.h"
#include "base/log.h"
#include "metrics/service_metrics.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRetry = 1s;
constexpr auto kLastRetry = 30s;

}  // namespace

RouteResync::RouteResync(RunContext& run, const Config& cfg, const RouteSets& routeSets,
                         bool startupSeeded)
    : run_(run),
      cfg_(cfg),
      routeSets_(routeSets),
      skipConnection_(startupSeeded),
      cancelled_(run.onCancel([this] {
        const std::lock_guard lock(mu_);
        stopping_ = true;
        wake_.notify_all();
      })),
      worker_([this] { work(); }) {}

RouteResync::~RouteResync() {
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joining here keeps the mutex, flags and references alive until the worker has left its loop; a
  // fetch under way is waited for.
  worker_.join();
}

void RouteResync::afterConnection() {
  {
    const std::lock_guard lock(mu_);
    // Used up by the first connection, so the second and later ones do fetch.
    if (skipConnection_) {
      skipConnection_ = false;
      return;
    }
  }
  want();
}

void RouteResync::afterDroppedChange() {
  {
    const std::lock_guard lock(mu_);
    ++dropped_;
  }
  want();
}

void RouteResync::want() {
  const std::lock_guard lock(mu_);
  wanted_ = true;
  wake_.notify_all();
}

void RouteResync::work() {
  std::chrono::steady_clock::duration retry = kFirstRetry;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || wanted_; });
    if (stopping_) return;
    // Cleared before the fetch, not after, so a request arriving while it runs sets the flag again
    // and brings another fetch.
    wanted_ = false;
    if (dropped_ > 0) {
      logLine(fmt::format(
          "sandbox: position: {} route change(s) found their queue full; fetching the routes again",
          dropped_));
      dropped_ = 0;
    }
    lock.unlock();
    const bool fetched = fetchOnce();
    lock.lock();
    if (fetched) {
      retry = kFirstRetry;
      continue;
    }
    if (stopping_) return;
    logLine(fmt::format("sandbox: position: fetching the routes again in {}s",
                        std::chrono::duration_cast<std::chrono::seconds>(retry).count()));
    // A new connection asks at once; otherwise the pause ends and the fetch is tried again.
    wake_.wait_for(lock, retry, [this] { return stopping_ || wanted_; });
    // Makes the wait at the top of the loop pass at once; a stop is still checked there first.
    wanted_ = true;
    // Failures in a row pause 1, 2, 4, 8, 16, then 30 seconds, since 32 is capped.
    retry = std::min<std::chrono::steady_clock::duration>(retry * 2, kLastRetry);
  }
}

bool RouteResync::fetchOnce() {
  // Account ids may share a set, and each set must begin and end its reseed once.
  std::unordered_set<routeSet*> sets;
  for (const auto& entry : routeSets_) sets.insert(entry.second.get());
  // Must precede the request, so that changes made while the list is on its way are noted and win
  // over it.
  for (routeSet* set : sets) set->beginReseed();
  auto routes = fetchRoutes(std::chrono::steady_clock::now() + kSeedDeadline, run_, cfg_);
  if (!routes) {
    for (routeSet* set : sets) set->abandonReseed();
    if (!run_.cancelled()) logLine("sandbox: position: routes: " + routes.error().text);
    return false;
  }
  std::unordered_map<routeSet*, std::vector<RouteConfig>> perSet;
  std::size_t ours = 0;
  for (RouteConfig& route : *routes) {
    routeSet* set = routeSetForRoute(routeSets_, cfg_.Venue, route);
    if (set == nullptr) continue;
    ++ours;
    perSet[set].push_back(std::move(route));
  }
  std::size_t changed = 0;
  // Goes through all sets, not just those in perSet: a set with no fetched routes gets an empty
  // list, which removes its stale routes and ends its noting.
  for (routeSet* set : sets) {
    const routeSet::Reseeded result = set->finishReseed(std::move(perSet[set]));
    for (const auto& route : result.updated) {
      logLine(routeChangeLine(false, route.routeID, route.accountID));
    }
    for (const auto& route : result.removed) {
      logLine(routeChangeLine(true, route.routeID, route.accountID));
    }
    changed += result.updated.size() + result.removed.size();
  }
  serviceMetrics().routeChangesApplied.add(RouteSource::Fetch, changed);
  logLine(fmt::format("sandbox: position: routes fetched again: {} of this venue, {} changed", ours,
                      changed));
  return true;
}

}  // namespace sandbox
