/*
 * Gives a transfer its TCP data connection, by listening for the client or by connecting out to an
 * endpoint, and parses the text forms of such endpoints. On the passive route
 * open_passive_listener yields the acceptor that accept_data_connection waits on; on the active
 * route a parsed PORT or EPRT argument yields the target for connect_data_connection. Both waits
 * race a timer and hand back an empty optional when no connection came about. The state kept
 * between calls is the port cursor in ServerState.
 */
#include "ftp/data_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <vector>

#include "ftp/acceptor.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"

namespace vantora::ftp {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Succeeds only if the whole text is one number that fits T: "12x" stops short of the end and
// fails, and an overflowing value comes back as an error from from_chars.
template <class T>
bool parse_number(std::string_view text, T& value) {
    if (text.empty()) {
        return false;
    }
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && ptr == text.data() + text.size();
}

// Empty parts are kept, so "1,,2" gives three parts and callers can rely on the count. The parts
// are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    for (;;) {
        const auto end = text.find(separator, pos);
        parts.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) {
            return parts;
        }
        pos = end + 1;
    }
}

}  // namespace

// A dual-stack IPv6 socket reports an IPv4 client as ::ffff:a.b.c.d, which would compare unequal
// to the plain a.b.c.d; both sides of a comparison go through here first.
asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

Result<tcp::acceptor, error_code> open_passive_listener(runtime::Executor executor,
                                                        const asio::ip::address& address,
                                                        ServerState& state) {
    const auto& range = state.options.passive_ports;
    const std::uint32_t size = range ? range->size() : 1;
    // An empty range must leave here, since the port calculation below takes a remainder by
    // `size`.
    if (size == 0) {
        return error_code(asio::error::address_in_use);
    }
    // Each call starts one port further on, so successive transfers spread over the range. With
    // first 50000, size 3 and a cursor of 4, the ports tried are 50001, 50002, 50000.
    const std::uint32_t start = state.passive_cursor.fetch_add(1);
    error_code last = asio::error::address_in_use;
    for (std::uint32_t i = 0; i < size; ++i) {
        // Port 0 lets the system pick a free port, so one attempt is enough without a range.
        const auto port =
            range ? static_cast<unsigned short>(range->first + (start + i) % size) : 0;
        auto acceptor = open_acceptor(executor, tcp::endpoint(address, port), 4);
        if (acceptor) {
            return std::move(*acceptor);
        }
        const auto ec = acceptor.error();
        last = ec;
        // Only a port that is taken or forbidden is worth trying the next one for; another error
        // would meet every port alike.
        if (ec != asio::error::address_in_use && ec != asio::error::access_denied) {
            break;
        }
    }
    return last;
}

runtime::Task<std::optional<tcp::socket>> accept_data_connection(tcp::acceptor& acceptor,
                                                                 asio::ip::address peer,
                                                                 std::chrono::milliseconds limit) {
    std::optional<tcp::socket> accepted;
    // The coroutine reaches its captures through this lambda object, so the lambda needs a name
    // and must live until the race is over. The socket travels out through `accepted`, as the
    // raced tasks return void.
    auto accept_loop = [&]() -> runtime::Task<void> {
        for (;;) {
            tcp::socket socket(co_await asio::this_coro::executor);
            auto [ec] = co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return;
            }
            error_code remote_ec;
            const auto remote = socket.remote_endpoint(remote_ec);
            if (!remote_ec && unmapped(remote.address()) == unmapped(peer)) {
                accepted.emplace(std::move(socket));
                co_return;
            }
            log::warn(k_log_target, "패시브 데이터 연결 거부: {} (제어 연결: {})",
                      remote_ec ? std::string("?") : remote.address().to_string(),
                      peer.to_string());
        }
    };
    auto timer = [limit]() -> runtime::Task<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, limit);
        co_await t.async_wait(asio::use_awaitable);
    };
    co_await runtime::race(accept_loop(), timer());
    co_return std::move(accepted);
}

runtime::Task<std::optional<tcp::socket>> connect_data_connection(tcp::endpoint target,
                                                                  asio::ip::address local,
                                                                  std::chrono::milliseconds limit) {
    std::optional<tcp::socket> connected;
    auto connect = [&]() -> runtime::Task<void> {
        tcp::socket socket(co_await asio::this_coro::executor);
        error_code ec;
        socket.open(target.protocol(), ec);
        // Binding needs both addresses in the same family; otherwise the system picks the local
        // address. Port 0 leaves the local port to the system too.
        if (!ec && unmapped(local).is_v4() == target.address().is_v4()) {
            socket.bind(tcp::endpoint(unmapped(local), 0), ec);
            ec = {};  // any local address will do when this one cannot be used
        }
        if (ec) {
            co_return;
        }
        auto [connect_ec] =
            co_await socket.async_connect(target, asio::as_tuple(asio::use_awaitable));
        if (!connect_ec) {
            connected.emplace(std::move(socket));
        }
    };
    auto timer = [limit]() -> runtime::Task<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, limit);
        co_await t.async_wait(asio::use_awaitable);
    };
    // Still empty here if the timer won or the connection was refused; the caller cannot tell the
    // two apart.
    co_await runtime::race(connect(), timer());
    co_return std::move(connected);
}

std::optional<tcp::endpoint> parse_port_argument(std::string_view text) {
    const auto parts = split(text, ',');
    if (parts.size() != 6) {
        return std::nullopt;
    }
    std::array<unsigned, 6> n{};
    for (std::size_t i = 0; i < 6; ++i) {
        if (!parse_number(parts[i], n[i]) || n[i] > 255) {
            return std::nullopt;
        }
    }
    const asio::ip::address_v4 address(
        {static_cast<unsigned char>(n[0]), static_cast<unsigned char>(n[1]),
         static_cast<unsigned char>(n[2]), static_cast<unsigned char>(n[3])});
    // The port comes as high and low byte: "127,0,0,1,19,137" gives 19 * 256 + 137 = 5001.
    const auto port = static_cast<unsigned short>(n[4] * 256 + n[5]);
    if (port == 0) {
        return std::nullopt;
    }
    return tcp::endpoint(address, port);
}

std::optional<tcp::endpoint> parse_eprt_argument(std::string_view text, bool& unsupported_family) {
    unsupported_family = false;
    // A lone "|" would pass as both first and last delimiter, and the length `size() - 2` below
    // would wrap around.
    if (text.size() < 2) {
        return std::nullopt;
    }
    const char delimiter = text[0];
    if (delimiter < 33 || delimiter > 126 || text.back() != delimiter) {
        return std::nullopt;
    }
    const auto parts = split(text.substr(1, text.size() - 2), delimiter);
    if (parts.size() != 3) {
        return std::nullopt;
    }
    unsigned family = 0;
    unsigned port = 0;
    if (!parse_number(parts[0], family) || !parse_number(parts[2], port) || port == 0 ||
        port > 65535) {
        return std::nullopt;
    }
    // Judged before the address is parsed, because an address of an unknown family could not be
    // read anyway.
    if (family != 1 && family != 2) {
        unsupported_family = true;
        return std::nullopt;
    }
    error_code ec;
    const auto address = asio::ip::make_address(std::string(parts[1]), ec);
    // The family must match the address, so "|1|::1|5282|" is refused.
    if (ec || address.is_v4() != (family == 1)) {
        return std::nullopt;
    }
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace vantora::ftp
