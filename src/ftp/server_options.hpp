#pragma once
// What a Server is given: its storage and logins, and the limits its sessions keep. The sessions
// read them through the state they share with the listener (server_state.hpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ftp/authenticator.hpp"
#include "ftp/reception_status.hpp"
#include "ftp/storage.hpp"

namespace vantora::ftp {

/// Passive data ports [first, end): `end` is one past the last port.
struct PortRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::uint32_t size() const { return end > first ? end - first : 0; }
};

struct ServerOptions {
    std::shared_ptr<Storage> storage;
    std::shared_ptr<Authenticator> authenticator;
    /// Text of the 220 reply.
    std::string greeting = "FTP server ready";
    /// Ports for PASV/EPSV; nullopt lets the system choose. An empty range refuses passive mode.
    std::optional<PortRange> passive_ports;
    /// A session without traffic on the control or data connection for this long is closed.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
    /// How long a data connection may take to be opened (accepted or connected).
    std::chrono::milliseconds data_connect_timeout = std::chrono::seconds(30);
    /// A connection that has not logged in this long after connecting is closed.
    std::chrono::milliseconds login_timeout = std::chrono::seconds(30);
    /// Control connections served at once, in all and from one address; more are told 421 and
    /// closed. The per-address cap keeps one host from taking every slot from the others.
    std::size_t max_connections = 64;
    std::size_t max_connections_per_address = 8;
    /// Longest accepted command line in bytes, line end included.
    std::size_t max_line_length = 4096;
    /// Transfer buffer size (two per running transfer).
    std::size_t buffer_size = 256 * 1024;
    /// Told every upload received, refused or failed; none when null.
    std::shared_ptr<ReceptionStatus> reception{};
};

}  // namespace vantora::ftp
