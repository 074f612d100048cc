#pragma once
// Timers: sleeping, periodic ticks without catch-up bursts, and time limits on operations.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <variant>

#include "runtime/runtime.hpp"

namespace vantora::runtime {

using Clock = std::chrono::steady_clock;

inline Task<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

/// Ticks every `period`; the first tick is immediate. When a tick is late (the work after the
/// previous one took longer than the period), it fires at once and the next one is a whole
/// period after it, so missed ticks never come in a burst.
class PeriodicTimer {
  public:
    explicit PeriodicTimer(Clock::duration period) : m_period(period), m_next(Clock::now()) {}

    Task<void> tick() {
        const auto now = Clock::now();
        if (now < m_next) {
            asio::steady_timer timer(co_await asio::this_coro::executor, m_next);
            co_await timer.async_wait(asio::use_awaitable);
            m_next += m_period;
        } else {
            m_next = now + m_period;
        }
    }

  private:
    Clock::duration m_period;
    Clock::time_point m_next;
};

/// Runs `op` with a time limit; nullopt when the limit passed first (the operation is then
/// cancelled through its cancellation slot).
template <class T>
Task<std::optional<T>> with_timeout(Task<T> op, Clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (result.index() == 0) {
        co_return std::move(std::get<0>(result));
    }
    co_return std::nullopt;
}

/// The same for operations without a result: false when the limit passed first.
inline Task<bool> with_timeout(Task<void> op, Clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    co_return result.index() == 0;
}

}  // namespace vantora::runtime
