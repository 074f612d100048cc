#pragma once
// Opening the data connection of one transfer: a passive listener the client connects to, or an
// active connection to a port the client named. Both only ever pair with the control peer.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string_view>

#include "ftp/server_state.hpp"
#include "runtime/runtime.hpp"

namespace vantora::ftp {

using boost::asio::ip::tcp;

/// Listens on `address` at a free port of the passive range (any port without a range).
Result<tcp::acceptor, boost::system::error_code> open_passive_listener(
    runtime::Executor executor, const boost::asio::ip::address& address, ServerState& state);

/// Accepts the first connection from `peer` (others are closed and logged) within `limit`.
runtime::Task<std::optional<tcp::socket>> accept_data_connection(tcp::acceptor& acceptor,
                                                                 boost::asio::ip::address peer,
                                                                 std::chrono::milliseconds limit);

/// Connects to `target` within `limit`, from the address the control connection arrived on.
runtime::Task<std::optional<tcp::socket>> connect_data_connection(
    tcp::endpoint target, boost::asio::ip::address local, std::chrono::milliseconds limit);

/// "h1,h2,h3,h4,p1,p2" (PORT) → endpoint.
std::optional<tcp::endpoint> parse_port_argument(std::string_view text);
/// "|1|127.0.0.1|5282|" or "|2|::1|5282|" (EPRT) → endpoint; `unsupported_family` is set for a
/// well-formed argument naming a protocol other than 1 or 2.
std::optional<tcp::endpoint> parse_eprt_argument(std::string_view text, bool& unsupported_family);

/// An IPv4-mapped IPv6 address as IPv4; every other address unchanged.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

}  // namespace vantora::ftp
