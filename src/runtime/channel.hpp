#pragma once
// A bounded multi-producer queue between tasks, or from tasks to the UI thread (which only ever
// takes with try_pop and never waits).
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <optional>

#include "runtime/runtime.hpp"

namespace vantora::runtime {

template <class T>
class BoundedChannel {
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

  public:
    BoundedChannel(Executor executor, std::size_t capacity)
        : m_channel(std::move(executor), capacity) {}

    /// Waits while the channel is full.
    Task<void> send(T value) {
        const boost::system::error_code no_error;
        co_await m_channel.async_send(no_error, std::move(value), asio::use_awaitable);
    }
    /// Gives false (and drops nothing from the queue) when full.
    bool try_send(T value) {
        return m_channel.try_send(boost::system::error_code{}, std::move(value));
    }

    /// Waits for a value.
    Task<T> receive() { co_return co_await m_channel.async_receive(asio::use_awaitable); }

    /// Takes a value when one is ready, without waiting.
    std::optional<T> try_pop() {
        std::optional<T> out;
        m_channel.try_receive([&](boost::system::error_code ec, T value) {
            if (!ec) {
                out.emplace(std::move(value));
            }
        });
        return out;
    }

  private:
    Channel m_channel;
};

}  // namespace vantora::runtime
