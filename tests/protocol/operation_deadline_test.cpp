// The write limit of the socket link: an expiry that races the operation's end must not fail it.
#include "protocol/operation_deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <thread>

#include "runtime/runtime.hpp"

namespace vantora::protocol {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(OperationDeadline, AnExpiryQueuedBehindTheFinishIsDroppedAndALateOperationFails) {
    runtime::Runtime rt{2};
    auto strand = asio::make_strand(rt.executor());
    OperationDeadline deadline(strand);
    std::atomic<int> expired{0};
    std::promise<void> done;
    asio::post(strand, [&] {
        deadline.start(1ms, [&] { ++expired; });
        // The operation keeps the strand well past its limit: the other worker queues the
        // expiry behind it, where cancel() can no longer reach it.
        std::this_thread::sleep_for(100ms);
        deadline.finish();
        asio::post(strand, [&] { done.set_value(); });
    });
    done.get_future().wait();
    EXPECT_EQ(expired.load(), 0);

    std::promise<void> fired;
    asio::post(strand, [&] { deadline.start(1ms, [&] { fired.set_value(); }); });
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace vantora::protocol
