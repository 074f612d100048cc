#pragma once
// Runs two tasks at once and ends with the first to finish, cancelling and awaiting the other.
// Unlike the || operator this also ends when a task fails, so a failing branch cannot leave the
// caller waiting on the other one.
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <cstddef>

#include "runtime/runtime.hpp"

namespace vantora::ftp {

/// 0 when `a` finished first, 1 when `b` did. Exceptions of either are dropped.
inline runtime::Task<std::size_t> race(runtime::Task<void> a, runtime::Task<void> b) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    auto [order, e0, e1] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, std::move(a), asio::deferred),
            asio::co_spawn(ex, std::move(b), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_return order[0];
}

}  // namespace vantora::ftp
