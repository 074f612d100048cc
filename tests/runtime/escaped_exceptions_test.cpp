// What happens to an exception that escapes a task: it reaches the log (or the awaiting caller)
// whichever way the task was started.
#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <future>
#include <stdexcept>

#include "log/log.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_handle.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using runtime::Task;

namespace {

// The message stays a bare pointer across the sleep, so callers must pass text that outlives the
// task. The literals used here do.
Task<void> throws_after(std::chrono::milliseconds delay, const char* what) {
    co_await runtime::sleep_for(delay);
    throw std::runtime_error(what);
}

Task<bool> throws_bool() {
    co_await runtime::sleep_for(1ms);
    throw std::runtime_error("probe failed");
}

Task<bool> answers(bool value) {
    co_return value;
}

// Keeps only ERROR lines of one target, so the exact-list checks below are not disturbed by lines
// at other levels.
std::vector<std::string> errors(const log::ScopedCapture& capture) {
    return capture.messages("VantoraHelper", log::Level::error);
}

}  // namespace

TEST(EscapedExceptions, SpawnLogsTheExceptionAndRunsTheUndoOnItsExecutor) {
    log::ScopedCapture capture;
    runtime::Runtime rt(2);
    auto strand = boost::asio::make_strand(rt.executor());
    std::promise<bool> undone;
    runtime::spawn(strand, throws_after(0ms, "write loop broke"), "쓰기 루프",
                   [&, strand](std::exception_ptr error) {
                       // True needs both an exception in hand and the handler running on the
                       // strand the task was spawned on; a call from a plain worker thread would
                       // give false.
                       undone.set_value(error != nullptr && strand.running_in_this_thread());
                   });
    auto future = undone.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    // Read without a further wait once the undo has run, so the log line has to be written before
    // the undo is called.
    EXPECT_EQ(errors(capture), std::vector<std::string>{"작업 실패 (쓰기 루프): write loop broke"});
}

TEST(EscapedExceptions, RaceRethrowsTheFirstAndLogsAFailingLoser) {
    log::ScopedCapture capture;
    runtime::Runtime rt(2);
    // The failing branch finishes first: the caller gets its exception, no log line.
    EXPECT_THROW(test::run(rt, runtime::race(throws_after(0ms, "first"), runtime::sleep_for(30s))),
                 std::runtime_error);
    EXPECT_TRUE(errors(capture).empty());

    // The loser's cancellation is what the race asks for and is not an error.
    EXPECT_EQ(test::run(rt, runtime::race(runtime::sleep_for(30s), runtime::sleep_for(0ms))), 1U);
    EXPECT_TRUE(errors(capture).empty());

    // A loser that fails on its own while being cancelled is logged.
    auto stubborn = []() -> Task<void> {
        // Whatever ends the 30 s sleep is swallowed, so the branch goes on to the throw below and
        // fails with an error of its own, not with the cancellation.
        try {
            co_await runtime::sleep_for(30s);
        } catch (...) {
        }
        throw std::runtime_error("cleanup failed");
    };
    // The result is the index of the branch that finished first: the 0 ms sleep is at index 0 here
    // and at index 1 in the race above.
    EXPECT_EQ(test::run(rt, runtime::race(runtime::sleep_for(0ms), stubborn())), 0U);
    // Checked as soon as the race returns, so the race must wait for its loser to end before it
    // hands back the index.
    EXPECT_EQ(errors(capture),
              std::vector<std::string>{"작업 실패 (경합에서 진 쪽): cleanup failed"});
}

TEST(EscapedExceptions, TaskHandleLogsAThrowAndJoinsTheOthers) {
    log::ScopedCapture capture;
    runtime::Runtime rt(2);
    auto results = test::run(rt, []() -> Task<std::vector<std::optional<bool>>> {
        auto ex = co_await boost::asio::this_coro::executor;
        std::vector<runtime::TaskHandle<bool>> handles;
        handles.emplace_back(ex, answers(true), "first");
        handles.emplace_back(ex, throws_bool(), "SNMP 탐색");
        handles.emplace_back(ex, answers(false), "third");
        std::vector<std::optional<bool>> out;
        // Joined in starting order, so the results line up with the handles whichever task ends
        // first. The failure in the middle must not keep the third from being joined.
        for (auto& handle : handles) {
            out.push_back(co_await handle.join());
        }
        co_return out;
    }());
    // The empty optional marks the task that threw and keeps it apart from the third task's
    // ordinary false.
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{true, std::nullopt, false}));
    EXPECT_EQ(errors(capture), std::vector<std::string>{"작업 실패 (SNMP 탐색): probe failed"});
}
