#pragma once
// The agent's local FTP server task: the storage folder and account of the configuration,
// served until the one-shot stop signal fires.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "ftp/server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"

namespace vantora::ftp {

inline constexpr std::string_view k_greeting = "Vantora Agent FTP";

/// What the agent fixes and tests may change.
struct LocalServerOptions {
    /// Host part of the bind address; the agent listens on every IPv4 interface.
    std::string bind_host = "0.0.0.0";
    /// The folder "~/" stands for; nullopt: the user's home folder.
    std::optional<std::filesystem::path> home;
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
};

/// Serves the configured storage folder on ftp_server.port until `stop` fires (or its sender
/// is dropped) or the listener fails. Every outcome is reported only in log lines.
runtime::Task<void> run_local_ftp_server(runtime::StopReceiver stop,
                                         std::shared_ptr<config::SharedConfig> config);
runtime::Task<void> run_local_ftp_server(runtime::StopReceiver stop,
                                         std::shared_ptr<config::SharedConfig> config,
                                         LocalServerOptions options);

/// Passive ports min..max inclusive as a half-open range; a maximum of 65535 is not
/// incremented, so 65534 is then the highest port used.
PortRange passive_range(std::uint16_t min, std::uint16_t max);

}  // namespace vantora::ftp
