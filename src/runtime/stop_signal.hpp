#pragma once
// A one-shot stop signal: the receiver's wait completes when the sender fires or is destroyed.
// Firing after the receiver is gone does nothing.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <utility>

#include "runtime/runtime.hpp"

namespace vantora::runtime {

namespace detail {
using StopChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}

class StopReceiver {
  public:
    StopReceiver() = default;
    explicit StopReceiver(std::shared_ptr<detail::StopChannel> channel)
        : m_channel(std::move(channel)) {}

    /// Completes once the signal has fired (at once if it already has).
    Task<void> wait() const {
        if (!m_channel) {
            co_return;
        }
        co_await m_channel->async_receive(asio::as_tuple(asio::use_awaitable));
    }
    bool fired() const { return !m_channel || !m_channel->is_open(); }

  private:
    std::shared_ptr<detail::StopChannel> m_channel;
};

class StopSender {
  public:
    StopSender() = default;
    explicit StopSender(std::shared_ptr<detail::StopChannel> channel)
        : m_channel(std::move(channel)) {}
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept {
        fire();
        m_channel = std::move(other.m_channel);
        return *this;
    }
    ~StopSender() { fire(); }

    void fire() {
        if (m_channel) {
            m_channel->close();
            m_channel.reset();
        }
    }

  private:
    std::shared_ptr<detail::StopChannel> m_channel;
};

inline std::pair<StopSender, StopReceiver> make_stop_signal(Executor executor) {
    auto channel = std::make_shared<detail::StopChannel>(std::move(executor), 0);
    return {StopSender(channel), StopReceiver(channel)};
}

}  // namespace vantora::runtime
