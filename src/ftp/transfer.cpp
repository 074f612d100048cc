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
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace vantora::ftp {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using runtime::Task;

namespace {

constexpr auto k_use = asio::as_tuple(asio::use_awaitable);

bool is_no_space(const std::error_code& ec) {
    return ec == std::errc::no_space_on_device || ec.value() == EDQUOT;
}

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

// What an upload's receiving thread shares with the session that waits for it. The thread
// never owns the last handle on anything of the session's executor once the session stopped
// waiting: the process may be tearing the executor down by then.
struct Receiver {
    explicit Receiver(runtime::Executor session) : executor(std::move(session)) {}

    // Called by the thread once with its outcome; wakes the session if it still waits.
    void finish(TransferOutcome result, const std::shared_ptr<Receiver>& self) {
        std::lock_guard lock(mutex);
        ended = true;
        ended_changed.notify_all();
        ::close(std::exchange(fd, -1));
        outcome = std::move(result);
        if (executor) {
            asio::post(executor, [self] {
                if (self->doorbell != nullptr) {
                    self->doorbell->cancel();
                }
            });
        }
    }
    // Called by the session when it stops waiting, whether or not the thread has ended. A
    // thread still reading is woken (the connection looks ended to it) and waited for: the
    // process may be ending, and the thread's last act is removing the unfinished upload.
    void let_go(bool cancel) {
        std::unique_lock lock(mutex);
        executor = {};
        doorbell = nullptr;
        if (!ended && cancel) {
            cancelled = true;
            ::shutdown(fd, SHUT_RDWR);
            ended_changed.wait(lock, [this] { return ended; });
        }
    }
    // Wakes the thread out of a blocking read; the session goes on waiting for its end.
    void cancel() {
        std::lock_guard lock(mutex);
        if (!ended) {
            cancelled = true;
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    std::mutex mutex;
    std::condition_variable ended_changed;
    int fd = -1;         // the thread closes it when it ends
    bool ended = false;  // guarded by mutex
    std::atomic<bool> cancelled{false};
    TransferOutcome outcome;     // guarded by mutex, set with `ended`
    runtime::Executor executor;  // guarded by mutex
    std::atomic<std::uint64_t> received{0};
    asio::steady_timer* doorbell = nullptr;  // the session's, used on its executor only
};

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
    if (cancelled) {
        return {TransferOutcome::Kind::data_failed, "cancelled", {}};
    }
    if (auto synced = upload.sync(); !synced) {
        return TransferOutcome::from_file_error(synced.error());
    }
    return {};
}

}  // namespace

// The upload runs on a thread of its own, like a server with a process per session: the
// connection caps bound how many there are. Reading and writing in one blocking loop spares a
// hand-over between threads per chunk and the network threads a wake-up per arriving segment
// (the socket leaves the reactor for the transfer). The session waits on a timer that the thread
// rings when it ends, and meanwhile reports the traffic to the idle time-out once a second.
Task<TransferOutcome> receive_upload(tcp::socket& data, std::shared_ptr<Upload> upload,
                                     const TransferSettings& settings) {
    const auto chunk = settings.buffer_size;
    auto executor = co_await asio::this_coro::executor;
    auto receiver = std::make_shared<Receiver>(executor);
    // A blocking read returns once a chunk is waiting (or the upload ended), not per segment.
    error_code ec;
    data.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(chunk)), ec);
    receiver->fd = data.release(ec);
    if (receiver->fd < 0) {
        co_return TransferOutcome{TransferOutcome::Kind::data_failed, ec.message(), {}};
    }
    ::fcntl(receiver->fd, F_SETFL, ::fcntl(receiver->fd, F_GETFL) & ~O_NONBLOCK);
    asio::steady_timer doorbell(executor);
    receiver->doorbell = &doorbell;
    // Lets the thread go however this wait ends (the session's end included).
    struct Release {
        Receiver& receiver;
        bool cancel = true;
        ~Release() { receiver.let_go(cancel); }
    } release{*receiver};
    try {
        std::thread([receiver, upload, chunk]() mutable {
            TransferOutcome outcome;
            try {
                std::vector<char> buffer(chunk);
                outcome = receive_into(receiver->fd, *upload, buffer, receiver->received,
                                       receiver->cancelled);
            } catch (const std::exception& e) {
                outcome = {TransferOutcome::Kind::local_failed, e.what(), {}};
            }
            upload.reset();  // before the session hears of the end (see let_go)
            receiver->finish(std::move(outcome), receiver);
        }).detach();
    } catch (const std::system_error& e) {
        ::close(std::exchange(receiver->fd, -1));
        receiver->ended = true;
        co_return TransferOutcome{TransferOutcome::Kind::local_failed, e.what(), {}};
    }

    std::uint64_t reported = 0;
    for (;;) {
        doorbell.expires_after(std::chrono::seconds(1));
        auto [wait_ec] = co_await doorbell.async_wait(k_use);
        if (const auto now = receiver->received.load(); now != reported) {
            reported = now;
            report_progress(settings);
        }
        {
            std::lock_guard lock(receiver->mutex);
            if (receiver->ended) {
                release.cancel = false;
                if (receiver->cancelled) {
                    co_return TransferOutcome{TransferOutcome::Kind::data_failed, "cancelled", {}};
                }
                co_return std::move(receiver->outcome);
            }
        }
        if (wait_ec == asio::error::operation_aborted) {
            // Cancelled from outside (ABOR, the session's end): the thread stops at its next
            // read. Waiting for it means the upload's hidden file is gone by the final reply.
            receiver->cancel();
            co_await asio::this_coro::reset_cancellation_state();
        }
    }
}

Task<TransferOutcome> publish_upload(std::shared_ptr<Upload> upload) {
    auto work = [upload] { return upload->publish(); };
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
