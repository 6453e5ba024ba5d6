/*
 * Exercises a bounded queue whose takers and putters are coroutines on one io_context. Each test
 * spawns small coroutines that record their results in locals of the test, runs the context, and
 * then checks what was recorded. Covered are waits ended by a gate or by cancelling the run,
 * direct handover at capacity zero, and the order in which waiting putters get freed slots.
 */
#include "async/bounded_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/run_until.h"

namespace sandbox {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using IntQueue = BoundedQueue<int>;

// fn is held by value in the coroutine frame, so a capturing lambda passed here survives the wait.
// What it captures by reference must still be alive when the delay ends.
asio::awaitable<void> later(std::chrono::milliseconds delay, std::function<void()> fn) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  fn();
}

// Coroutines take what they use as parameters: a capturing lambda would not outlive its
// first suspension.
asio::awaitable<void> popUntilStopped(RunContext& run, IntQueue& queue, OneShotEvent& stop,
                                      std::vector<std::string>& events) {
  const auto first = co_await queue.pop(run, &stop);
  events.push_back(first ? "item" : "stopped");
  // The queue still works after a wait that ended without an item.
  EXPECT_TRUE(queue.tryPush(7));
  // The item given back goes in front of the 7 already queued, so the next pop yields 6 and the
  // tryPop after it 7.
  queue.giveBack(6);
  const auto next = co_await queue.pop(run);
  events.push_back(next ? std::to_string(*next) : "none");
  int last = 0;
  EXPECT_TRUE(queue.tryPop(last));
  EXPECT_EQ(last, 7);
}

// With capacity 2 and 1, 2 already queued, taking 1 lets 3 in and taking 2 lets 4 in. The queue is
// then full again, so the push of 5 waits until the cancel and returns false.
asio::awaitable<void> pushThree(RunContext& run, IntQueue& queue, std::vector<bool>& pushed) {
  pushed.push_back(co_await queue.push(run, 3));  // waits for the slow taker
  pushed.push_back(co_await queue.push(run, 4));
  pushed.push_back(co_await queue.push(run, 5));  // no room until the run ends
}

asio::awaitable<void> takeTwoSlowly(RunContext& run, IntQueue& queue, std::vector<int>& taken) {
  for (int i = 0; i < 2; ++i) {
    // Pausing before each pop lets the putter reach its wait on a full queue first.
    asio::steady_timer pause(co_await asio::this_coro::executor, 5ms);
    co_await pause.async_wait(asio::use_awaitable);
    if (auto item = co_await queue.pop(run)) taken.push_back(*item);
  }
}

asio::awaitable<void> popOnce(RunContext& run, IntQueue& queue, std::optional<int>& got) {
  got = co_await queue.pop(run);
}

TEST(BoundedQueue, AWaitEndedByAGateLosesNothing) {
  asio::io_context io;
  RunContext run(io);
  IntQueue queue(io.get_executor(), 4);
  OneShotEvent stop(io.get_executor());
  std::vector<std::string> events;
  asio::co_spawn(io, popUntilStopped(run, queue, stop, events), asio::detached);
  asio::co_spawn(io, later(5ms, [&] { stop.open(); }), asio::detached);
  // The 5s is only an upper limit, since run_for returns as soon as the context has no work left.
  io.run_for(5s);
  EXPECT_EQ(events, (std::vector<std::string>{"stopped", "6"}));
}

TEST(BoundedQueue, PutsWaitForRoomAndEndWithTheRun) {
  asio::io_context io;
  RunContext run(io);
  IntQueue queue(io.get_executor(), 2);
  std::vector<int> taken;
  std::vector<bool> pushed;
  EXPECT_TRUE(queue.tryPush(1));
  EXPECT_TRUE(queue.tryPush(2));
  EXPECT_FALSE(queue.tryPush(3));
  asio::co_spawn(io, pushThree(run, queue, pushed), asio::detached);
  asio::co_spawn(io, takeTwoSlowly(run, queue, taken), asio::detached);
  asio::co_spawn(io, later(50ms, [&] { run.cancel(); }), asio::detached);
  io.run_for(5s);
  EXPECT_EQ(taken, (std::vector<int>{1, 2}));
  EXPECT_EQ(pushed, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(queue.size(), 2u);
}

TEST(BoundedQueue, CapacityZeroHandsOverOnlyToAWaitingTaker) {
  asio::io_context io;
  RunContext run(io);
  IntQueue queue(io.get_executor(), 0);
  // With no storage and no taker waiting there is nowhere to put the item. The same push succeeds
  // once popOnce is suspended in pop, and fails again after that taker has been served.
  EXPECT_FALSE(queue.tryPush(1));
  std::optional<int> got;
  asio::co_spawn(io, popOnce(run, queue, got), asio::detached);
  asio::co_spawn(io, later(5ms, [&] { EXPECT_TRUE(queue.tryPush(2)); }), asio::detached);
  io.run_for(5s);
  EXPECT_EQ(got, 2);
  EXPECT_FALSE(queue.tryPush(3));
}

asio::awaitable<void> pushOne(RunContext& run, IntQueue& queue, int item, bool ahead) {
  if (ahead) {
    co_await queue.pushAhead(run, item);
  } else {
    co_await queue.push(run, item);
  }
}

TEST(BoundedQueue, FreedSlotsGoToWaitingPuttersInOrderAndToAPushAheadFirst) {
  asio::io_context io;
  RunContext run(io);
  IntQueue queue(io.get_executor(), 1);
  EXPECT_TRUE(queue.tryPush(0));
  for (const int item : {1, 2, 3})
    asio::co_spawn(io, pushOne(run, queue, item, false), asio::detached);
  // Lets 1, 2 and 3 queue up as waiting putters before 9 arrives, so that 9 coming out ahead of
  // them shows it overtook them.
  io.run_for(5ms);
  asio::co_spawn(io, pushOne(run, queue, 9, true), asio::detached);
  io.run_for(5ms);
  std::vector<int> taken;
  for (int i = 0; i < 5; ++i) {
    int item = -1;
    // The context has to run between pops so that a waiting putter can fill the slot just freed.
    ASSERT_TRUE(test::runUntil(io, [&] { return queue.tryPop(item); })) << i;
    taken.push_back(item);
  }
  EXPECT_EQ(taken, (std::vector<int>{0, 9, 1, 2, 3}));
}

}  // namespace
}  // namespace sandbox
