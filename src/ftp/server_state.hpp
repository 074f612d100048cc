#pragma once
// State the listener shares with its sessions (internal to the library).
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <map>
#include <mutex>
#include <string_view>

#include "ftp/server_options.hpp"

namespace vantora::ftp {

inline constexpr std::string_view k_log_target = "VantoraHelper::ftp::server";

struct ServerState {
    explicit ServerState(ServerOptions o) : options(std::move(o)) {}

    const ServerOptions options;
    std::atomic<std::size_t> sessions{0};

    enum class Admission { admitted, server_full, address_full };
    /// Counts a new control connection from `peer` against both caps; it counts until
    /// release() unless refused.
    Admission admit(const boost::asio::ip::address& peer) {
        std::lock_guard lock(m_mutex);
        if (sessions.load() >= options.max_connections) {
            return Admission::server_full;
        }
        auto& count = m_per_address[peer];
        if (count >= options.max_connections_per_address) {
            return Admission::address_full;
        }
        ++count;
        sessions.fetch_add(1);
        return Admission::admitted;
    }
    void release(const boost::asio::ip::address& peer) {
        std::lock_guard lock(m_mutex);
        if (auto it = m_per_address.find(peer); it != m_per_address.end() && --it->second == 0) {
            m_per_address.erase(it);
        }
        sessions.fetch_sub(1);
    }

    /// Where the next passive port search starts, so consecutive transfers spread over the range.
    std::atomic<std::uint32_t> passive_cursor{0};

  private:
    std::mutex m_mutex;
    std::map<boost::asio::ip::address, std::size_t> m_per_address;  // guarded by m_mutex
};

}  // namespace vantora::ftp
