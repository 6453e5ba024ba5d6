#pragma once

#include <boost/asio/awaitable.hpp>

#include "async/run_context.h"
#include "options.h"
#include "settings.h"

namespace sandbox::ctl {

// Exit statuses of the commands.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kInterrupted = 130;

// Each command prints what it sees on standard output and its failures on standard error, and
// gives the process's exit status.

// Subscribes and prints every envelope until the run is cancelled (status 0) or --count
// envelopes were printed.
boost::asio::awaitable<int> runWatch(RunContext& run, Options options, HubSettings settings);

// Places the order and prints its updates until the last one: 0 when it filled, 1 when it was
// cancelled or refused.
boost::asio::awaitable<int> runOrder(RunContext& run, Options options, HubSettings settings);

// Sends a cancel, reprice or resize and prints the answer: 0 for "cancelled" or "open", 1 for an
// exception or no answer within the wait.
boost::asio::awaitable<int> runOrderChange(RunContext& run, Options options, HubSettings settings);

// The admin API's account list as a table; a deposit or reset and the account after it.
boost::asio::awaitable<int> runAccounts(std::uint16_t port);
boost::asio::awaitable<int> runDeposit(std::uint16_t port, Options options);
boost::asio::awaitable<int> runReset(std::uint16_t port, Options options);
// The key figures of the service's metrics, for a person.
boost::asio::awaitable<int> runStats(std::uint16_t port);

}  // namespace sandbox::ctl
