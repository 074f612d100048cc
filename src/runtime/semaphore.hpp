#pragma once
// An asynchronous counting semaphore whose waiters get permits in arrival order.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>

#include "runtime/runtime.hpp"

namespace vantora::runtime {

class Semaphore {
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  public:
    /// Held while alive; gives its permit back when destroyed.
    class Permit {
      public:
        Permit() = default;
        explicit Permit(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&& other) noexcept {
            release();
            m_channel = std::move(other.m_channel);
            return *this;
        }
        ~Permit() { release(); }
        // The permit goes back through the channel's executor rather than at once: a permit
        // dropped while the runtime is being destroyed (a task frame torn down with its waiters)
        // must not touch the channel then; the posted hand-back is simply discarded.
        void release() {
            if (m_channel) {
                auto executor = m_channel->get_executor();
                asio::post(executor, [channel = std::move(m_channel)] {
                    channel->try_send(boost::system::error_code{});
                });
            }
        }

      private:
        std::shared_ptr<Channel> m_channel;
    };

    Semaphore(Executor executor, std::size_t permits)
        : m_channel(std::make_shared<Channel>(std::move(executor), permits)) {
        for (std::size_t i = 0; i < permits; ++i) {
            m_channel->try_send(boost::system::error_code{});
        }
    }

    /// Waits for a permit (cancellable through the awaiting coroutine's cancellation slot).
    Task<Permit> acquire() {
        co_await m_channel->async_receive(asio::use_awaitable);
        co_return Permit(m_channel);
    }

    /// Takes a permit when one is free at once.
    bool try_acquire(Permit& out) {
        bool got = false;
        m_channel->try_receive([&](boost::system::error_code) { got = true; });
        if (got) {
            out = Permit(m_channel);
        }
        return got;
    }

  private:
    std::shared_ptr<Channel> m_channel;
};

}  // namespace vantora::runtime
