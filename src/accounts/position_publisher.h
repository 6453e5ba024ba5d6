#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "accounts/account_handle.h"
#include "accounts/account_ledger.h"
#include "accounts/funding_schedule.h"
#include "accounts/route_set.h"
#include "async/clock.h"
#include "async/run_context.h"
#include "base/last_market_price.h"
#include "config/config.h"
#include "orders/fill_report.h"
#include "orders/margin.h"
#include "orders/order_rules.h"
#include "queues/envelope_queue.h"

namespace sandbox {

// The task that announces an account. It publishes account envelopes (at start, every second,
// after every fill, deposit and reset, and durably on the minute tick) and one position envelope
// per route of the symbol after every fill, funding and reset, and stores the snapshot that the
// admin API serves. The fills come already booked in the ledger; deposits and resets from the
// admin API, funding at each funding time and the liquidation of a position on margin whose
// liquidation price the market reaches are booked here. The handle may be absent. Its ticks run
// on the clock.
boost::asio::awaitable<void> runPositionPublisher(RunContext& ctx, const Config& cfg,
                                                  const AccountConfig& account, FillQueue& fills,
                                                  const routeSet& routes,
                                                  const MarketPrice& mktPrice, EnvelopeQueue& send,
                                                  AccountLedger& ledger, FundingSchedule& funding,
                                                  accountHandle* handle, Clock& clock);

// Whether the minute tick sends a durable account envelope: always while a position is open,
// and while flat once 15 minutes have passed since the last one (or there was none).
bool durableWriteDue(bool positionOpen,
                     std::optional<std::chrono::steady_clock::time_point> lastDurableWrite,
                     std::chrono::steady_clock::time_point now);

}  // namespace sandbox
