#include "ftp/transfer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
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

// Socket reads run ahead of file writes by up to k_buffers chunks, and each trip to the
// blocking pool writes every chunk that is ready by then: when the pool is slow to pick the
// work up (a busy machine), the next trip simply carries more, so the client is not held back
// by one round trip per chunk.
Task<TransferOutcome> receive_upload(tcp::socket& data, std::shared_ptr<Upload> upload,
                                     const TransferSettings& settings) {
    using namespace asio::experimental::awaitable_operators;
    using Channel = asio::experimental::channel<void(error_code, std::size_t)>;
    static constexpr std::size_t k_buffers = 4;
    static constexpr std::size_t k_end_of_data = static_cast<std::size_t>(-1);

    auto executor = co_await asio::this_coro::executor;
    auto buffers = std::make_shared<std::vector<std::vector<char>>>(
        k_buffers, std::vector<char>(settings.buffer_size));
    std::vector<std::size_t> sizes(k_buffers, 0);
    Channel filled(executor, k_buffers + 1);  // buffer numbers in order, then the end
    Channel free_buffers(executor, k_buffers);
    for (std::size_t i = 0; i < k_buffers; ++i) {
        free_buffers.try_send(error_code(), i);
    }
    error_code read_error;
    std::error_code write_error;
    // Wake up for a read only once a good part of a buffer is waiting (or the upload ended):
    // a wake-up per 64 KiB segment costs more than the copying itself.
    error_code ignored;
    data.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(
                        std::min<std::size_t>(settings.buffer_size / 2, 128 * 1024))),
                    ignored);

    auto reader = [&]() -> Task<void> {
        for (;;) {
            auto [ec, slot] = co_await free_buffers.async_receive(k_use);
            if (ec) {
                co_return;  // the writer gave up
            }
            auto [read_ec, n] =
                co_await asio::async_read(data, asio::buffer((*buffers)[slot]), k_use);
            report_progress(settings);
            sizes[slot] = n;
            if (n > 0) {
                co_await filled.async_send(error_code(), slot, k_use);
            }
            if (read_ec) {
                read_error = read_ec;
                co_await filled.async_send(error_code(), k_end_of_data, k_use);
                co_return;
            }
        }
    };
    auto writer = [&]() -> Task<void> {
        for (;;) {
            auto [ec, first] = co_await filled.async_receive(k_use);
            if (ec) {
                co_return;
            }
            std::vector<std::size_t> batch;
            bool end = first == k_end_of_data;
            if (!end) {
                batch.push_back(first);
            }
            while (!end && filled.try_receive([&](error_code e, std::size_t slot) {
                if (!e && slot == k_end_of_data) {
                    end = true;
                } else if (!e) {
                    batch.push_back(slot);
                }
            })) {
            }
            if (!batch.empty()) {
                std::vector<std::span<const char>> pieces;
                for (const auto slot : batch) {
                    pieces.emplace_back((*buffers)[slot].data(), sizes[slot]);
                }
                // The work owns what it touches: a cancelled transfer may end before it does.
                auto work = [upload, buffers, pieces] {
                    for (const auto piece : pieces) {
                        if (auto r = upload->write(piece); !r) {
                            return r.error();
                        }
                    }
                    return std::error_code();
                };
                write_error = co_await runtime::run_blocking(std::move(work));
                report_progress(settings);
                if (write_error) {
                    free_buffers.close();
                    error_code cancel_ec;
                    data.cancel(cancel_ec);
                    co_return;
                }
                for (const auto slot : batch) {
                    free_buffers.try_send(error_code(), slot);
                }
            }
            if (end) {
                co_return;
            }
        }
    };
    co_await (reader() && writer());

    if (write_error) {
        co_return TransferOutcome::from_file_error(write_error);
    }
    if (read_error && read_error != asio::error::eof) {
        co_return TransferOutcome{TransferOutcome::Kind::data_failed, read_error.message(), {}};
    }
    co_return TransferOutcome{};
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
