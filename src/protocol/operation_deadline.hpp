#pragma once
// The time limit of one operation at a time, on a strand. A timer that expires just as its
// operation finishes has already queued its handler, and cancel() no longer changes that
// handler's error code; the deadline counts operations so such a stale expiry is dropped instead
// of failing a healthy operation.
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <utility>

namespace vantora::protocol {

class OperationDeadline {
  public:
    /// `executor` must be the strand the operations and finish() run on.
    template <class Executor>
    explicit OperationDeadline(const Executor& executor) : m_timer(executor) {}

    /// Starts the limit of a new operation: `on_expiry()` runs on the strand when `limit` passes
    /// before finish() is called for it.
    template <class Duration, class OnExpiry>
    void start(Duration limit, OnExpiry on_expiry) {
        const auto id = ++m_counts->started;
        m_timer.expires_after(limit);
        m_timer.async_wait([counts = m_counts, id, on_expiry = std::move(on_expiry)](
                               const boost::system::error_code& ec) mutable {
            if (!ec && counts->finished < id) {
                on_expiry();
            }
        });
    }

    /// The operation started last has ended, in time.
    void finish() {
        m_counts->finished = m_counts->started;
        m_timer.cancel();
    }

  private:
    struct Counts {
        std::uint64_t started = 0;
        std::uint64_t finished = 0;
    };
    boost::asio::steady_timer m_timer;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

}  // namespace vantora::protocol
