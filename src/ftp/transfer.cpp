#include "ftp/transfer.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <span>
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

// Each trip to the blocking pool takes everything the socket holds (up to a burst) and writes
// it chunk by chunk right after reading it, so the bytes are still in the processor's cache
// when they are copied into the file; the socket's own buffer keeps receiving meanwhile. One
// buffer per upload keeps memory flat whatever the file size.
Task<TransferOutcome> receive_upload(tcp::socket& data, std::shared_ptr<Upload> upload,
                                     const TransferSettings& settings) {
    static constexpr std::size_t k_burst = 16 * 1024 * 1024;
    struct Burst {
        bool end = false;
        int read_errno = 0;
        std::error_code write_error;
    };
    const auto chunk = std::min<std::size_t>(settings.buffer_size, 128 * 1024);
    auto buffer = std::make_shared<std::vector<char>>(chunk);
    // Wake up only once a good part of a chunk is waiting (or the upload ended): a wake-up per
    // 64 KiB segment costs more than the copying itself.
    error_code ignored;
    data.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(chunk)), ignored);
    const int fd = data.native_handle();
    for (;;) {
        auto [wait_ec] = co_await data.async_wait(tcp::socket::wait_read, k_use);
        if (wait_ec) {
            co_return TransferOutcome{TransferOutcome::Kind::data_failed, wait_ec.message(), {}};
        }
        // The socket stays open while the work runs: the session closes it only after this
        // transfer has ended, and a trip to the pool cannot be cut short.
        auto work = [fd, buffer, upload] {
            Burst burst;
            for (std::size_t total = 0; total < k_burst;) {
                const auto n = ::recv(fd, buffer->data(), buffer->size(), MSG_DONTWAIT);
                if (n > 0) {
                    if (auto written =
                            upload->write(std::span(buffer->data(), static_cast<std::size_t>(n)));
                        !written) {
                        burst.write_error = written.error();
                        return burst;
                    }
                    total += static_cast<std::size_t>(n);
                } else if (n == 0) {
                    burst.end = true;
                    return burst;
                } else if (errno != EINTR) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK) {
                        burst.read_errno = errno;
                    }
                    return burst;
                }
            }
            return burst;
        };
        const auto burst = co_await runtime::run_blocking(std::move(work));
        report_progress(settings);
        if (burst.write_error) {
            co_return TransferOutcome::from_file_error(burst.write_error);
        }
        if (burst.read_errno != 0) {
            co_return TransferOutcome{TransferOutcome::Kind::data_failed,
                                      std::generic_category().message(burst.read_errno),
                                      {}};
        }
        if (burst.end) {
            co_return TransferOutcome{};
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
