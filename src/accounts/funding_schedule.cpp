#include "accounts/funding_schedule.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "config/funding_rate.h"

namespace sandbox {
namespace {

// Accounts ask for the rates of the next few funding times; older draws are forgotten.
constexpr std::size_t kDrawsKept = 64;

}  // namespace

FundingSchedule::FundingSchedule(const Config& cfg, RandomSource& random,
                                 const MarketTime* replayed)
    : intervalMs_(std::llround(cfg.FundingIntervalHours * 3600 * 1000)),
      random_(false),
      rate_(0),
      source_(random),
      replayed_(replayed) {
  const FundingRateSetting setting =
      parseFundingRate(cfg.FundingRate).value_or(FundingRateSetting{});
  random_ = setting.random;
  rate_ = setting.random ? cfg.FundingRateMean : setting.rate;
}

std::int64_t FundingSchedule::now() const {
  if (replayed_ != nullptr) return replayed_->load();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t FundingSchedule::nextAfter(std::int64_t unixMillis) const {
  return (unixMillis / intervalMs_ + 1) * intervalMs_;
}

double FundingSchedule::rateAt(std::int64_t fundingTime) {
  if (!random_) return rate_;
  if (const auto it = drawn_.find(fundingTime); it != drawn_.end()) return it->second;
  const double drawn =
      std::clamp(rate_ + std::abs(rate_) * source_.normal(), -kMaxFundingRate, kMaxFundingRate);
  drawn_.emplace(fundingTime, drawn);
  if (drawn_.size() > kDrawsKept) drawn_.erase(drawn_.begin());
  return drawn;
}

}  // namespace sandbox
