#include "support/manual_clock.h"

#include <algorithm>
#include <vector>

namespace sandbox::test {
namespace {

// Runs what is ready; a run that found nothing left to do stops the io_context, and work added
// since needs it going again.
void runReady(boost::asio::io_context& io) {
  if (io.stopped()) io.restart();
  io.poll();
}

}  // namespace

void ManualClock::advanceTo(time_point when) {
  now_ = std::max(now_, when);
  std::vector<ClockTimer*> due;
  for (const auto& [timer, expiry] : armed_) {
    if (expiry <= now_) due.push_back(timer);
  }
  for (ClockTimer* timer : due) {
    armed_.erase(timer);
    // An expiry in the past ends the pending wait and lets later ones complete at once.
    timerOf(*timer).expires_at(time_point::min());
  }
}

std::optional<Clock::time_point> ManualClock::nextExpiry() const {
  if (armed_.empty()) return std::nullopt;
  return std::min_element(armed_.begin(), armed_.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->second;
}

bool ManualClock::runUntil(boost::asio::io_context& io, const std::function<bool()>& condition,
                           duration limit) {
  const time_point end = now_ + limit;
  for (;;) {
    runReady(io);
    if (condition()) return true;
    const auto next = nextExpiry();
    if (!next || *next > end) return false;
    advanceTo(*next);
  }
}

void ManualClock::runFor(boost::asio::io_context& io, duration span) {
  const time_point end = now_ + span;
  for (;;) {
    runReady(io);
    const auto next = nextExpiry();
    if (!next || *next > end) break;
    advanceTo(*next);
  }
  advanceTo(end);
  runReady(io);
}

void ManualClock::arm(ClockTimer& timer, time_point when) {
  if (when <= now_) {
    armed_.erase(&timer);
    timerOf(timer).expires_at(time_point::min());
    return;
  }
  armed_[&timer] = when;
  timerOf(timer).expires_at(time_point::max());
}

void ManualClock::forget(ClockTimer& timer) {
  armed_.erase(&timer);
}

}  // namespace sandbox::test
