#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <string>

#include "accounts/account_handle.h"
#include "admin/admin_exchange.h"
#include "admin/metrics_page.h"
#include "base/error.h"

namespace sandbox {

// GET /sandbox/accounts: the snapshot of every account that has one, by account id (byte-wise),
// as a JSON array.
boost::asio::awaitable<void> handleAccounts(AdminExchange& exchange, const AccountHandles& handles);

// POST /sandbox/accounts/{id}/deposit with a body like {"amount": 1000}, for the account's
// handle: hands the deposit to the account's publisher and answers with the account's snapshot
// after it; 503 when the publisher did not take it within the wait.
boost::asio::awaitable<void> handleDeposit(AdminExchange& exchange, boost::asio::io_context& io,
                                           std::shared_ptr<accountHandle> handle,
                                           std::chrono::steady_clock::duration depositWait);

// Routes one request to its handler; other paths get 404 and other methods 405. Without a
// metrics page, /metrics is one of the other paths. POST /sandbox/accounts/{id}/reset, its body
// ignored, returns the account to its starting balance, flat, and answers like a deposit; open
// orders stay. beforeAnswer, when given, runs first; false
// answers 503.
boost::asio::awaitable<void> answerAdmin(AdminExchange& exchange, boost::asio::io_context& io,
                                         const AccountHandles& handles,
                                         std::chrono::steady_clock::duration depositWait,
                                         const MetricsPage& metricsPage,
                                         const std::function<bool()>& beforeAnswer = {});

}  // namespace sandbox
