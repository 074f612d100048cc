/*
 * Checks the building blocks of the coroutine runtime: semaphore, stop signal, timers, blocking
 * calls, shutdown, timeouts and the bounded channel. Each test makes its own Runtime. Where only
 * the result matters, the coroutine goes through test::run; where the test must act while a
 * coroutine is still waiting, it is spawned with use_future. Waits on those futures have a limit,
 * so a lost wake-up shows as a failed check.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/stop_signal.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using runtime::Task;

TEST(Semaphore, GrantsPermitsInArrivalOrderAndReturnsThemOnDrop) {
    runtime::Runtime rt(2);
    auto sem = std::make_shared<runtime::Semaphore>(rt.executor(), 1);
    std::mutex m;
    std::vector<int> order;
    // Takes the only permit, so the four tasks started below have to queue.
    auto first = test::run(rt, sem->acquire());
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 4; ++i) {
        // co_spawn keeps the lambda alive until its coroutine ends, so the captures last through
        // the wait. i is copied because the loop moves on long before the permit comes.
        waiters.push_back(boost::asio::co_spawn(
            vantora::runtime::own_strand(rt.executor()),
            [&, i]() -> Task<void> {
                auto permit = co_await sem->acquire();
                // Locals end in reverse order: the mutex is unlocked, then the permit is dropped
                // and the next waiter can go. With a single permit, i is therefore recorded before
                // the next grant.
                std::lock_guard lock(m);
                order.push_back(i);
            },
            boost::asio::use_future));
        std::this_thread::sleep_for(20ms);  // fixes the arrival order
    }
    EXPECT_TRUE(order.empty());
    first.release();
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(StopSignal, ReceiverWakesOnFireAndOnSenderDrop) {
    runtime::Runtime rt(2);
    {
        auto [sender, receiver] = runtime::make_stop_signal(rt.executor());
        auto waited = boost::asio::co_spawn(vantora::runtime::own_strand(rt.executor()),
                                            receiver.wait(), boost::asio::use_future);
        // The timeout is the expected outcome: it shows that wait() does not return before the
        // signal is fired.
        EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
        sender.fire();
        EXPECT_EQ(waited.wait_for(2s), std::future_status::ready);
        EXPECT_TRUE(receiver.fired());
    }
    {
        // Held on the heap so that the sender can be destroyed at a chosen moment, while the
        // receiver copied out of the pair lives on.
        auto pair = std::make_unique<std::pair<runtime::StopSender, runtime::StopReceiver>>(
            runtime::make_stop_signal(rt.executor()));
        auto receiver = pair->second;
        auto waited = boost::asio::co_spawn(vantora::runtime::own_strand(rt.executor()),
                                            receiver.wait(), boost::asio::use_future);
        pair.reset();  // sender dropped
        EXPECT_EQ(waited.wait_for(2s), std::future_status::ready);
    }
}

TEST(StopSignal, CancelsTheOtherBranchOfARace) {
    using namespace boost::asio::experimental::awaitable_operators;
    runtime::Runtime rt(2);
    auto [sender, receiver] = runtime::make_stop_signal(rt.executor());
    auto started = std::chrono::steady_clock::now();
    auto done = boost::asio::co_spawn(
        vantora::runtime::own_strand(rt.executor()),
        [r = receiver]() -> Task<void> { co_await (runtime::sleep_for(30s) || r.wait()); },
        boost::asio::use_future);
    std::this_thread::sleep_for(50ms);
    sender.fire();
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    // Asio's || completes only after both branches have ended, so finishing within 2 s shows that
    // the 30 s sleep was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(PeriodicTimer, LateTickFiresAtOnceWithoutCatchUpBurst) {
    runtime::Runtime rt(1);
    auto ticks = test::run(rt, []() -> Task<std::vector<runtime::Clock::time_point>> {
        runtime::PeriodicTimer timer(100ms);
        std::vector<runtime::Clock::time_point> at;
        co_await timer.tick();  // immediate
        at.push_back(runtime::Clock::now());
        co_await runtime::sleep_for(350ms);  // misses three periods
        co_await timer.tick();               // at once
        at.push_back(runtime::Clock::now());
        co_await timer.tick();  // a whole period later, not immediately
        at.push_back(runtime::Clock::now());
        co_return at;
    }());
    // The second tick was due at 100 ms and is asked for at about 350 ms, so it comes at once; 420
    // ms leaves 70 ms of slack.
    EXPECT_LT(ticks[1] - ticks[0], 420ms);
    // The third tick counts from the late one, about 350 + 100 = 450 ms. Catching up would give a
    // gap near 0, and keeping the old grid (400 ms) one near 50; both fail the 90 ms bound.
    EXPECT_GE(ticks[2] - ticks[1], 90ms);
}

TEST(RunBlocking, ReturnsValuesAndRethrowsOnTheCaller) {
    runtime::Runtime rt(2);
    EXPECT_EQ(test::run(rt, runtime::run_blocking([] { return 42; })), 42);
    EXPECT_THROW(
        test::run(rt, runtime::run_blocking([]() -> int { throw std::runtime_error("x"); })),
        std::runtime_error);
    // The form without a result has to compile and complete too.
    test::run(rt, runtime::run_blocking([] {}));
}

// A worker that stops its own runtime cannot join itself; the runtime's owner joins it later.
TEST(RuntimeShutdown, FromOneOfItsOwnWorkersEndsTheOthersAndLeavesThatOneToTheOwner) {
    auto rt = std::make_unique<runtime::Runtime>(2);
    std::promise<void> stopped;
    runtime::asio::post(rt->executor(), [&] {
        rt->shutdown();
        stopped.set_value();
    });
    ASSERT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
    // The promise is set after shutdown() has returned on the worker, so the owner's join starts
    // only once that call is over.
    rt.reset();
}

TEST(WithTimeout, GivesNothingWhenTheLimitPassesFirst) {
    runtime::Runtime rt(2);
    auto slow = test::run(rt, runtime::with_timeout(
                                  []() -> Task<int> {
                                      co_await runtime::sleep_for(5s);
                                      co_return 1;
                                  }(),
                                  50ms));
    EXPECT_FALSE(slow.has_value());
    auto fast = test::run(rt, runtime::with_timeout([]() -> Task<int> { co_return 7; }(), 1s));
    EXPECT_EQ(fast, 7);
}

TEST(BoundedChannel, TryPopTakesWithoutWaitingAndTrySendRespectsCapacity) {
    runtime::Runtime rt(1);
    runtime::BoundedChannel<std::string> ch(rt.executor(), 2);
    EXPECT_FALSE(ch.try_pop().has_value());
    EXPECT_TRUE(ch.try_send("a"));
    EXPECT_TRUE(ch.try_send("b"));
    // Two entries fill the channel. The refused "c" leaves no trace: the pops below give "a" and
    // then "b".
    EXPECT_FALSE(ch.try_send("c"));
    EXPECT_EQ(ch.try_pop(), "a");
    EXPECT_EQ(ch.try_pop(), "b");
}
