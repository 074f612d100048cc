#include "ftp/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <charconv>

#include "ftp/server_state.hpp"
#include "ftp/session.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"

namespace vantora::ftp {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

struct Server::Shared : ServerState {
    using ServerState::ServerState;
};

namespace {

// Counts a session for the connection cap for as long as it lives.
class SessionSlot {
  public:
    explicit SessionSlot(std::shared_ptr<ServerState> state) : m_state(std::move(state)) {}
    ~SessionSlot() { m_state->sessions.fetch_sub(1); }
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

  private:
    std::shared_ptr<ServerState> m_state;
};

runtime::Task<void> run_session(std::shared_ptr<ServerState> state, tcp::socket socket) {
    SessionSlot slot(state);
    co_await serve_session(std::move(state), std::move(socket));
}

// Tells a connection over the cap why it is closed; gives up after a few seconds.
runtime::Task<void> refuse_connection(tcp::socket socket) {
    auto write = [&]() -> runtime::Task<void> {
        static constexpr std::string_view k_text = "421 Too many connections, try again later.\r\n";
        co_await asio::async_write(socket, asio::buffer(k_text),
                                   asio::as_tuple(asio::use_awaitable));
    };
    auto limit = []() -> runtime::Task<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    };
    co_await runtime::race(write(), limit());
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

bool is_transient_accept_error(const error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec == asio::error::interrupted ||
           ec == asio::error::try_again || ec.value() == ENFILE || ec.value() == EPROTO;
}

}  // namespace

Server::Server(ServerOptions options) : m_shared(std::make_shared<Shared>(std::move(options))) {}

Server::~Server() = default;

std::size_t Server::session_count() const {
    return m_shared->sessions.load();
}

runtime::Task<Result<void, error_code>> Server::listen(tcp::endpoint endpoint) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        co_return ec;
    }
    std::shared_ptr<ServerState> state = m_shared;
    for (;;) {
        // Each session runs on a strand of its own.
        tcp::socket socket(asio::make_strand(executor));
        auto [accept_ec] =
            co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
        if (accept_ec == asio::error::operation_aborted) {
            co_return Result<void, error_code>{};
        }
        if (accept_ec) {
            if (!is_transient_accept_error(accept_ec)) {
                co_return accept_ec;
            }
            // Out of descriptors and the like: pause instead of spinning, then go on.
            log::warn(k_log_target, "연결 수락 실패: {}", accept_ec.message());
            asio::steady_timer pause(executor, std::chrono::milliseconds(200));
            auto [pause_ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            if (pause_ec) {
                co_return Result<void, error_code>{};
            }
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        if (state->sessions.fetch_add(1) >= state->options.max_connections) {
            state->sessions.fetch_sub(1);
            auto socket_executor = socket.get_executor();
            runtime::spawn(socket_executor, refuse_connection(std::move(socket)), "FTP 연결 거절");
            continue;
        }
        auto socket_executor = socket.get_executor();
        runtime::spawn(socket_executor, run_session(state, std::move(socket)), "FTP 세션");
    }
}

std::optional<tcp::endpoint> parse_endpoint(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto host = text.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    }
    const auto port_text = text.substr(colon + 1);
    unsigned port = 0;
    auto [ptr, pec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || pec != std::errc{} || ptr != port_text.data() + port_text.size() ||
        port > 65535) {
        return std::nullopt;
    }
    error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec) {
        return std::nullopt;
    }
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace vantora::ftp
