#pragma once
// Runs two tasks at once and ends with the first to finish, cancelling and awaiting the other.
// Unlike the || operator this also ends when a task fails, so a failing branch cannot leave the
// caller waiting on the other one.
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <cstddef>
#include <exception>
#include <string_view>

#include "runtime/runtime.hpp"

namespace vantora::runtime {

namespace detail {
/// Logs an exception of the cancelled branch unless it is the cancellation itself.
void note_race_loser(std::exception_ptr error);
}  // namespace detail

/// 0 when `a` finished first, 1 when `b` did. The first task's exception is rethrown here; the
/// other one's (beyond its own cancellation) is logged, since only one can reach the caller.
inline Task<std::size_t> race(Task<void> a, Task<void> b) {
    auto ex = co_await asio::this_coro::executor;
    auto first = asio::co_spawn(ex, std::move(a), asio::deferred);
    auto second = asio::co_spawn(ex, std::move(b), asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(first), std::move(second));
    auto waited = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, e0, e1] = co_await std::move(waited);
    const std::size_t winner = order[0];
    const auto winner_error = winner == 0 ? e0 : e1;
    detail::note_race_loser(winner == 0 ? e1 : e0);
    if (winner_error) {
        std::rethrow_exception(winner_error);
    }
    co_return winner;
}

}  // namespace vantora::runtime
