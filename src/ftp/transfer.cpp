#include "ftp/transfer.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "files/file.hpp"

namespace vantora::ftp {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using runtime::Task;

namespace {

constexpr auto k_use = asio::as_tuple(asio::use_awaitable);

using vantora::files::is_no_space;

void report_progress(const TransferSettings& settings) {
    if (settings.progress) {
        settings.progress();
    }
}

// Fills the buffer unless the file ends first, so socket writes stay large.
Result<std::size_t, std::error_code> read_full(ReadStream& in, std::span<char> buffer) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        auto n = in.read(buffer.subspan(total));
        if (!n) {
            return n.error();
        }
        if (*n == 0) {
            break;
        }
        total += *n;
    }
    return total;
}

}  // namespace

TransferOutcome TransferOutcome::from_file_error(const std::error_code& ec) {
    return {is_no_space(ec) ? Kind::no_space : Kind::local_failed, ec.message(), {}};
}

namespace {

// The upload's own thread: blocking reads from the data connection, each chunk written to the
// file right after it was read (still in the processor's cache), until the client closes the
// connection; then every byte is put on disk, so publishing has only the rename left.
TransferOutcome receive_into(int fd, Upload& upload, std::span<char> buffer,
                             std::atomic<std::uint64_t>& received,
                             const std::atomic<bool>& cancelled) {
    for (;;) {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            if (auto written = upload.write(buffer.first(static_cast<std::size_t>(n))); !written) {
                return TransferOutcome::from_file_error(written.error());
            }
            received.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return {TransferOutcome::Kind::data_failed, std::generic_category().message(errno), {}};
        }
    }
    const TransferOutcome stopped{TransferOutcome::Kind::data_failed, "cancelled", {}};
    if (cancelled) {
        return stopped;
    }
    if (auto synced = upload.sync(); !synced) {
        return TransferOutcome::from_file_error(synced.error());
    }
    // The fsync may have taken a while: an ABOR meanwhile still removes the file.
    return cancelled ? stopped : TransferOutcome{};
}

// The session's timer, which the thread rings through a handler on the session's executor; the
// handler may run after the session stopped waiting, so it holds this rather than the timer.
struct Doorbell {
    asio::steady_timer* timer = nullptr;  // used on the session's executor only
};

// One upload's receiving thread, owned by the session's wait for it (receive_upload), which
// joins it however the wait ends: on the blocking pool once the thread has ended, or here, right
// after shutting its socket down, when the wait is torn down unfinished (the runtime's end). So
// no thread outlives the session that started it, and none is left behind at the process's end.
class UploadThread {
  public:
    /// Takes over `fd` (blocking) and the upload.
    UploadThread(int fd, std::unique_ptr<Upload> upload, asio::steady_timer& doorbell)
        : m_fd(fd), m_upload(std::move(upload)), m_doorbell(std::make_shared<Doorbell>()) {
        m_doorbell->timer = &doorbell;
    }
    ~UploadThread() {
        m_doorbell->timer = nullptr;
        if (m_thread.joinable()) {
            stop();
            m_thread.join();
        }
        ::close(m_fd);
    }
    UploadThread(const UploadThread&) = delete;
    UploadThread& operator=(const UploadThread&) = delete;

    /// Throws std::system_error when no thread can be started (the upload stays here then).
    void start(runtime::Executor executor, std::size_t chunk) {
        m_thread =
            std::thread([this, executor = std::move(executor), doorbell = m_doorbell, chunk] {
                run(chunk);
                try {
                    asio::post(executor, [doorbell] {
                        if (doorbell->timer != nullptr) {
                            doorbell->timer->cancel();
                        }
                    });
                } catch (const std::exception&) {
                    // The session's one-second wake-up still sees the end.
                }
            });
    }
    /// Wakes the thread out of a blocking read; its upload then ends as cancelled.
    void stop() {
        m_cancelled = true;
        ::shutdown(m_fd, SHUT_RDWR);
    }
    bool ended() const { return m_ended.load(std::memory_order_acquire); }
    std::uint64_t received() const { return m_received.load(std::memory_order_relaxed); }

    /// Once ended: joins the thread on the blocking pool, where the wait for its last steps
    /// cannot hold up a network thread.
    Task<void> join() {
        auto work = [this] { m_thread.join(); };
        co_await runtime::run_blocking(std::move(work));
    }
    /// After join (or when the thread never started).
    TransferOutcome& outcome() { return m_outcome; }
    std::unique_ptr<Upload> take_upload() { return std::move(m_upload); }

  private:
    void run(std::size_t chunk) {
        TransferOutcome outcome;
        try {
            std::vector<char> buffer(chunk);
            outcome = receive_into(m_fd, *m_upload, buffer, m_received, m_cancelled);
        } catch (const std::exception& e) {
            outcome = {TransferOutcome::Kind::local_failed, e.what(), {}};
        }
        if (outcome.kind != TransferOutcome::Kind::done) {
            // Before the session hears of the end, so the file is gone by the final reply.
            m_upload.reset();
        }
        m_outcome = std::move(outcome);
        m_ended.store(true, std::memory_order_release);
    }

    const int m_fd;
    // Written by the thread, read by the owner after the join.
    std::unique_ptr<Upload> m_upload;
    TransferOutcome m_outcome;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<std::uint64_t> m_received{0};
    std::shared_ptr<Doorbell> m_doorbell;
    std::thread m_thread;
};

}  // namespace

// The upload runs on a thread of its own, like a server with a process per session: the
// connection caps bound how many there are (one per session). Reading and writing in one
// blocking loop spares a hand-over between threads per chunk and the network threads a wake-up
// per arriving segment (the socket leaves the reactor for the transfer). The session waits on a
// timer that the thread rings when it ends, and meanwhile reports the traffic to the idle
// time-out once a second.
Task<TransferOutcome> receive_upload(tcp::socket& data, std::unique_ptr<Upload>& upload,
                                     const TransferSettings& settings) {
    const auto chunk = settings.buffer_size;
    auto executor = co_await asio::this_coro::executor;
    // A blocking read returns once a chunk is waiting (or the upload ended), not per segment.
    error_code ec;
    data.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(chunk)), ec);
    const int fd = data.release(ec);
    if (fd < 0) {
        co_await discard_upload(std::move(upload));
        co_return TransferOutcome{TransferOutcome::Kind::data_failed, ec.message(), {}};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    asio::steady_timer doorbell(executor);
    UploadThread thread(fd, std::move(upload), doorbell);
    std::optional<TransferOutcome> not_started;
    try {
        thread.start(executor, chunk);
    } catch (const std::system_error& e) {
        not_started = TransferOutcome{TransferOutcome::Kind::local_failed, e.what(), {}};
    }
    if (not_started) {
        co_await discard_upload(thread.take_upload());
        co_return std::move(*not_started);
    }

    std::uint64_t reported = 0;
    bool cancelled = false;
    while (!thread.ended()) {
        doorbell.expires_after(std::chrono::seconds(1));
        auto [wait_ec] = co_await doorbell.async_wait(k_use);
        if (const auto now = thread.received(); now != reported) {
            reported = now;
            report_progress(settings);
        }
        if (wait_ec == asio::error::operation_aborted && !thread.ended()) {
            // Cancelled from outside (ABOR, the session's end): the thread stops at its next
            // read. Waiting for it means the upload's hidden file is gone by the final reply.
            cancelled = true;
            thread.stop();
            co_await asio::this_coro::reset_cancellation_state();
        }
    }
    // A cancellation that came with the thread's end still wins: ABOR publishes nothing.
    const auto state = co_await asio::this_coro::cancellation_state;
    cancelled = cancelled || state.cancelled() != asio::cancellation_type::none;
    co_await asio::this_coro::reset_cancellation_state();
    co_await thread.join();
    auto outcome = std::move(thread.outcome());
    upload = thread.take_upload();
    if (cancelled) {
        outcome = TransferOutcome{TransferOutcome::Kind::data_failed, "cancelled", {}};
    }
    if (outcome.kind != TransferOutcome::Kind::done) {
        // Normally the thread dropped it already; not when the cancellation came last.
        co_await discard_upload(std::move(upload));
    }
    co_return outcome;
}

Task<void> discard_upload(std::unique_ptr<Upload> upload) {
    if (!upload) {
        co_return;
    }
    auto work = [upload = std::move(upload)]() mutable { upload.reset(); };
    co_await runtime::run_blocking(std::move(work));
}

Task<TransferOutcome> publish_upload(std::unique_ptr<Upload> upload) {
    auto work = [upload = std::move(upload)]() mutable {
        auto published = upload->publish();
        upload.reset();  // what is left of a failed one goes here too, off the session's thread
        return published;
    };
    auto published = co_await runtime::run_blocking(std::move(work));
    if (!published) {
        co_return TransferOutcome::from_file_error(published.error());
    }
    co_return TransferOutcome{TransferOutcome::Kind::done, {}, std::move(*published)};
}

Task<TransferOutcome> send_file(tcp::socket& data, std::shared_ptr<ReadStream> in,
                                const TransferSettings& settings) {
    using namespace asio::experimental::awaitable_operators;
    auto current = std::make_shared<std::vector<char>>(settings.buffer_size);
    auto next = std::make_shared<std::vector<char>>(settings.buffer_size);
    auto read = [&](std::shared_ptr<std::vector<char>> buffer)
        -> Task<Result<std::size_t, std::error_code>> {
        auto work = [in, buffer] { return read_full(*in, *buffer); };
        auto n = co_await runtime::run_blocking(std::move(work));
        report_progress(settings);
        co_return n;
    };
    auto write = [&](std::span<const char> bytes) -> Task<error_code> {
        auto [ec, n] = co_await asio::async_write(data, asio::buffer(bytes), k_use);
        report_progress(settings);
        co_return ec;
    };
    auto n = co_await read(current);
    while (n && *n > 0) {
        auto [sent, following] = co_await (write(std::span(current->data(), *n)) && read(next));
        if (sent) {
            co_return TransferOutcome{TransferOutcome::Kind::data_failed, sent.message(), {}};
        }
        std::swap(current, next);
        n = std::move(following);
    }
    if (!n) {
        co_return TransferOutcome{TransferOutcome::Kind::local_failed, n.error().message(), {}};
    }
    co_return TransferOutcome{};
}

Task<TransferOutcome> send_text(tcp::socket& data, std::string text,
                                const TransferSettings& settings) {
    auto [ec, n] = co_await asio::async_write(data, asio::buffer(text), k_use);
    report_progress(settings);
    if (ec) {
        co_return TransferOutcome{TransferOutcome::Kind::data_failed, ec.message(), {}};
    }
    co_return TransferOutcome{};
}

}  // namespace vantora::ftp
