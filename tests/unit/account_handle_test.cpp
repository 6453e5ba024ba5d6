#include "accounts/account_handle.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>

#include "support/run_until.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;

TEST(AccountHandle, ADepositNotAnsweredByTheDeadlineIsWithdrawn) {
  boost::asio::io_context io;
  RunContext run(io);
  const auto handle = newAccountHandle(io.get_executor(), "a");
  // A publisher about to take the deposit, which then does not get to answer in time.
  handle->requests().enterWaiting();
  std::optional<Result<ViewPtr>> result;
  boost::asio::co_spawn(
      io, handle->request(run, std::chrono::steady_clock::now() + 50ms, accountRequest::Deposit, 5),
      [&](const std::exception_ptr& error, Result<ViewPtr> r) {
        if (error) std::rethrow_exception(error);
        result = std::move(r);
      });
  ASSERT_TRUE(test::runUntil(io, [&] { return result.has_value(); }));
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().text, "context deadline exceeded");
  // The deposit was handed over, and is marked so that it is never applied.
  accountRequest taken;
  ASSERT_TRUE(handle->requests().tryPop(taken));
  EXPECT_EQ(taken.amount, 5);
  EXPECT_TRUE(taken.reply->withdrawn);
}

}  // namespace
}  // namespace sandbox
