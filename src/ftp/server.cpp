/*
 * Accepts FTP connections and starts a task for each. bind opens the listening socket and serve
 * takes it over and loops: it accepts, asks the shared ServerState for admission, then spawns
 * either a session or a short refusal. The state is held by shared pointer, so sessions can
 * outlast the Server object. An admitted connection has to be released again, which SessionSlot
 * does.
 */
#include "ftp/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <charconv>

#include "ftp/acceptor.hpp"
#include "ftp/server_state.hpp"
#include "ftp/session.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"

namespace vantora::ftp {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Adds nothing to ServerState; it completes the nested type, so that the sessions can share the
// same object as a plain ServerState.
struct Server::Shared : ServerState {
    using ServerState::ServerState;
};

namespace {

// Counts a session for the connection cap for as long as it lives.
class SessionSlot {
  public:
    // Does not count anything itself: the place was taken by admit in serve, and the destructor
    // gives it back. Copying is deleted because a second copy would release the same place twice.
    SessionSlot(std::shared_ptr<ServerState> state, asio::ip::address peer)
        : m_state(std::move(state)), m_peer(peer) {}
    ~SessionSlot() { m_state->release(m_peer); }
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

  private:
    std::shared_ptr<ServerState> m_state;
    asio::ip::address m_peer;
};

runtime::Task<void> run_session(std::shared_ptr<ServerState> state, tcp::socket socket,
                                asio::ip::address peer) {
    // Lives in the coroutine frame, so the place is given back when the session returns, throws or
    // is cancelled. It copies state, which the next line moves away.
    SessionSlot slot(state, peer);
    co_await serve_session(std::move(state), std::move(socket));
}

// Tells a connection over the cap why it is closed; gives up after a few seconds.
runtime::Task<void> refuse_connection(tcp::socket socket, std::string_view text) {
    auto write = [&]() -> runtime::Task<void> {
        co_await asio::async_write(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    };
    auto limit = []() -> runtime::Task<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    };
    // A client that does not read could hold the write open, so five seconds is the limit. Both
    // lambdas are named locals and outlive the tasks made from them.
    co_await runtime::race(write(), limit());
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

bool is_transient_accept_error(const error_code& ec) {
    // These errors concern one connection or a passing shortage, so the listener itself can go on.
    // ENFILE, the system-wide file limit, and EPROTO are compared by raw value, next to
    // no_descriptors for the limit of the process.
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

Result<void, error_code> Server::bind(runtime::Executor executor, const tcp::endpoint& endpoint) {
    // The acceptor is kept in m_acceptor until serve takes it, so a failed bind is known before
    // any serving starts.
    auto acceptor =
        open_acceptor(std::move(executor), endpoint, asio::socket_base::max_listen_connections);
    if (!acceptor) {
        return acceptor.error();
    }
    m_acceptor.emplace(std::move(*acceptor));
    return {};
}

runtime::Task<Result<void, error_code>> Server::listen(tcp::endpoint endpoint) {
    if (auto bound = bind(co_await asio::this_coro::executor, endpoint); !bound) {
        co_return bound.error();
    }
    co_return co_await serve();
}

runtime::Task<Result<void, error_code>> Server::serve() {
    // serve needs a bind first and uses it up: the acceptor is moved out below, so a second call
    // without a new bind ends here with not_connected.
    if (!m_acceptor) {
        co_return error_code(asio::error::not_connected);
    }
    // Owned by this frame, so cancelling the serving task closes the listening socket.
    tcp::acceptor acceptor = std::move(*m_acceptor);
    m_acceptor.reset();
    auto executor = co_await asio::this_coro::executor;
    error_code ec;
    std::shared_ptr<ServerState> state = m_shared;
    for (;;) {
        // Each session runs on a strand of its own.
        tcp::socket socket(asio::make_strand(executor));
        auto [accept_ec] =
            co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
        // A cancelled accept is the normal way to stop and counts as success.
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
            // Cancelled during the pause, which is treated like a cancelled accept.
            if (pause_ec) {
                co_return Result<void, error_code>{};
            }
            continue;
        }
        // A client may already have gone by now. Passing ec keeps these calls from throwing, which
        // would end the accept loop for everyone.
        socket.set_option(tcp::no_delay(true), ec);
        const auto peer = socket.remote_endpoint(ec).address();
        const auto admission = state->admit(peer);
        // Fetched before the spawn calls, because the socket is moved within the same argument
        // list and the order in which arguments are evaluated is not fixed.
        auto socket_executor = socket.get_executor();
        if (admission != ServerState::Admission::admitted) {
            // Points at string literals, so the text stays valid in the spawned task after this
            // loop has moved on.
            const std::string_view text =
                admission == ServerState::Admission::server_full
                    ? "421 Too many connections, try again later.\r\n"
                    : "421 Too many connections from your address, try again later.\r\n";
            log::debug(
                k_log_target, "연결 거절 ({}): {}", peer.to_string(),
                admission == ServerState::Admission::server_full ? "전체 한도" : "주소별 한도");
            runtime::spawn(socket_executor, refuse_connection(std::move(socket), text),
                           "FTP 연결 거절");
            continue;
        }
        // Spawned, not awaited, so the loop returns to accepting at once. The task owns the socket
        // and a reference to the state.
        runtime::spawn(socket_executor, run_session(state, std::move(socket), peer), "FTP 세션");
    }
}

std::optional<tcp::endpoint> parse_endpoint(std::string_view text) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:2121"
    // gives "::1" and 2121.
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
    // The whole text must be a number: "21x" stops from_chars early and is refused, as are an
    // empty port and 65536. Port 0 passes.
    if (port_text.empty() || pec != std::errc{} || ptr != port_text.data() + port_text.size() ||
        port > 65535) {
        return std::nullopt;
    }
    error_code ec;
    // Parses numeric addresses only and does no name lookup, so a host name gives nullopt.
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec) {
        return std::nullopt;
    }
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace vantora::ftp
