/*
 * Drives WaitList with coroutines on an io_context and records in woken the order and manner in
 * which their waits end. A wait can end through wakeOne or wakeAll, through the list's deadline,
 * or through cancellation by the group it belongs to. Most steps run the context until the
 * expected number of entries has appeared and then compare the whole record.
 */
#include "async/wait_list.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/run_until.h"

namespace sandbox {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// as_tuple delivers the error code as a value instead of throwing it. operation_aborted means the
// wait was woken, and any other result, success included, is recorded as expired.
asio::awaitable<void> waitAndRecord(WaitList& list, std::string name,
                                    std::vector<std::string>& woken) {
  const auto [ec] = co_await list.asyncWait(asio::as_tuple(asio::use_awaitable));
  woken.push_back(name + (ec == asio::error::operation_aborted ? ":woken" : ":expired"));
}

// A wait that is one branch of a group whose other branch, a short timer, wins.
asio::awaitable<void> waitBesideATimer(WaitList& list, std::vector<std::string>& woken) {
  // wait_for_one cancels the list wait once the timer completes. order holds the branch indexes in
  // order of completion, so order[0] == 1 means the timer came first.
  asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
  const auto [order, listError, timerError] =
      co_await asio::experimental::make_parallel_group(list.asyncWait(asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::as_tuple(asio::use_awaitable));
  (void)listError, (void)timerError;
  woken.push_back(order[0] == 1 ? "grouped:timer" : "grouped:list");
}

// The grouped wait is second in line. Once its timer has cancelled it, the second wakeOne must
// reach third rather than be spent on the dead entry.
TEST(WaitList, WakesInArrivalOrderAndForgetsAWaitItsGroupCancelled) {
  asio::io_context io;
  WaitList list(io.get_executor());
  std::vector<std::string> woken;
  asio::co_spawn(io, waitAndRecord(list, "first", woken), asio::detached);
  asio::co_spawn(io, waitBesideATimer(list, woken), asio::detached);
  asio::co_spawn(io, waitAndRecord(list, "third", woken), asio::detached);
  asio::co_spawn(io, waitAndRecord(list, "fourth", woken), asio::detached);
  ASSERT_TRUE(test::runUntil(io, [&] { return woken.size() == 1; }));
  EXPECT_EQ(woken, std::vector<std::string>{"grouped:timer"});

  // The cancelled wait is gone: each wake reaches a task that still waits.
  list.wakeOne();
  ASSERT_TRUE(test::runUntil(io, [&] { return woken.size() == 2; }));
  list.wakeOne();
  ASSERT_TRUE(test::runUntil(io, [&] { return woken.size() == 3; }));
  list.wakeAll();
  ASSERT_TRUE(test::runUntil(io, [&] { return woken.size() == 4; }));
  EXPECT_EQ(woken, (std::vector<std::string>{"grouped:timer", "first:woken", "third:woken",
                                             "fourth:woken"}));
}

TEST(WaitList, ADeadlineWakesTheWaitersAndEndsLaterWaitsAtOnce) {
  asio::io_context io;
  WaitList list(io.get_executor());
  std::vector<std::string> woken;
  asio::co_spawn(io, waitAndRecord(list, "before", woken), asio::detached);
  // The context runs briefly so that the wait is already in the list when the deadline is set; a
  // wait begun afterwards would end as expired.
  io.run_for(5ms);
  // time_point::min() has already passed. The waiter present is reported as woken, while a later
  // wait ends as expired without blocking.
  list.expireAt(WaitList::Clock::time_point::min());
  ASSERT_TRUE(test::runUntil(io, [&] { return woken.size() == 1; }));
  asio::co_spawn(io, waitAndRecord(list, "after", woken), asio::detached);
  ASSERT_TRUE(test::runUntil(io, [&] { return woken.size() == 2; }));
  EXPECT_EQ(woken, (std::vector<std::string>{"before:woken", "after:expired"}));
}

TEST(WaitList, ADeadlineStillToComeEndsAWaitWhenItPasses) {
  asio::io_context io;
  WaitList list(io.get_executor());
  std::vector<std::string> woken;
  const auto deadline = WaitList::Clock::now() + 20ms;
  list.expireAt(deadline);
  asio::co_spawn(io, waitAndRecord(list, "waiter", woken), asio::detached);
  ASSERT_TRUE(test::runUntil(io, [&] { return woken.size() == 1; }));
  EXPECT_EQ(woken, std::vector<std::string>{"waiter:expired"});
  // The wait must not end before the deadline.
  EXPECT_GE(WaitList::Clock::now(), deadline);
}

// A pending wait counts as work for the io_context, so run does not return while the task waits.
// returned is atomic because the runner thread writes it and the test thread reads it.
TEST(WaitList, AWaitingTaskKeepsTheRunGoing) {
  asio::io_context io;
  WaitList list(io.get_executor());
  std::vector<std::string> woken;
  asio::co_spawn(io, waitAndRecord(list, "waiter", woken), asio::detached);
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    io.run();
    returned = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned);
  // Posting makes the wake happen on the runner thread, so the list is not touched from two
  // threads at once.
  asio::post(io, [&] { list.wakeOne(); });
  runner.join();
  EXPECT_EQ(woken, std::vector<std::string>{"waiter:woken"});
}

}  // namespace
}  // namespace sandbox
