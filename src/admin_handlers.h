#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <string>

#include "account_handle.h"
#include "admin_exchange.h"
#include "error.h"

namespace sandbox {

// GET /sandbox/accounts: the snapshot of every account that has one, by account id (byte-wise),
// as a JSON array.
boost::asio::awaitable<void> handleAccounts(adminExchange& exchange, const AccountHandles& handles);

// POST /sandbox/accounts/{id}/deposit with a body like {"amount": 1000}: hands the deposit to the
// account's publisher and answers with the account's snapshot after it.
boost::asio::awaitable<void> handleDeposit(adminExchange& exchange, boost::asio::io_context& io,
                                           const AccountHandles& handles,
                                           const std::string& accountID);

// Routes one request to its handler; other paths get 404 and other methods 405.
boost::asio::awaitable<void> answerAdmin(adminExchange& exchange, boost::asio::io_context& io,
                                         const AccountHandles& handles);

}  // namespace sandbox
