/*
 * Works out when funding falls due and at what rate; the constructor settles interval and rate,
 * and drawn rates are remembered so that repeated questions agree.
 */
#include "accounts/funding_schedule.h"

#include <algorithm>
#include <cmath>

#include "base/unix_time.h"

namespace sandbox {
namespace {

// Accounts ask for the rates of the next few funding times; older draws are forgotten.
constexpr std::size_t kDrawsKept = 64;

}  // namespace

FundingSchedule::FundingSchedule(const Config& cfg, RandomSource& random,
                                 const MarketTime* replayed)
    : intervalMs_(std::llround(cfg.FundingIntervalHours * 3600 * 1000)),
      setting_(parseFundingRate(cfg.FundingRate).value_or(FundingRateSetting{})),
      rate_(setting_.random ? cfg.FundingRateMean : setting_.rate),
      source_(random),
      replayed_(replayed) {}

std::int64_t FundingSchedule::now() const {
  return replayed_ != nullptr ? replayed_->load() : unixMillisNow();
}

// A time exactly on a multiple moves on to the next: at 8 hours, 08:00 gives 16:00. An interval of
// 0 would divide by zero, so on() must hold.
std::int64_t FundingSchedule::nextAfter(std::int64_t unixMillis) const {
  return (unixMillis / intervalMs_ + 1) * intervalMs_;
}

double FundingSchedule::rateAt(std::int64_t fundingTime) {
  if (!setting_.random) return rate_;
  if (const auto it = drawn_.find(fundingTime); it != drawn_.end()) return it->second;
  const double drawn =
      std::clamp(rate_ + std::abs(rate_) * source_.normal(), -kMaxFundingRate, kMaxFundingRate);
  drawn_.emplace(fundingTime, drawn);
  // The map is sorted by time, so the earliest funding time goes first.
  if (drawn_.size() > kDrawsKept) drawn_.erase(drawn_.begin());
  return drawn;
}

}  // namespace sandbox
