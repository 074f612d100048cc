#pragma once
// State the listener shares with its sessions (internal to the library).
#include <atomic>

#include "ftp/server.hpp"

namespace vantora::ftp {

inline constexpr std::string_view k_log_target = "VantoraHelper::ftp::server";

struct ServerState {
    explicit ServerState(ServerOptions o) : options(std::move(o)) {}

    const ServerOptions options;
    std::atomic<std::size_t> sessions{0};
    /// Where the next passive port search starts, so consecutive transfers spread over the range.
    std::atomic<std::uint32_t> passive_cursor{0};
};

}  // namespace vantora::ftp
