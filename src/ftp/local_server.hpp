#pragma once
// The agent's local FTP server task: the storage folder and account of the configuration,
// served until the one-shot stop signal fires.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "ftp/reception_status.hpp"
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
    std::chrono::milliseconds login_timeout = std::chrono::seconds(30);
    /// Told whether the server listens and every upload; none when null.
    std::shared_ptr<ReceptionStatus> reception{};
};

namespace detail {
using StartChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                        bool, std::string)>;
}

/// The server task's half of its start report: told once, when the listener is up or when the
/// start failed and why. A reporter dropped untold tells "ended before it started".
class StartReporter {
  public:
    StartReporter() = default;  // reports to nobody
    explicit StartReporter(std::shared_ptr<detail::StartChannel> channel)
        : m_channel(std::move(channel)) {}
    StartReporter(StartReporter&&) noexcept = default;
    StartReporter& operator=(StartReporter&&) noexcept = default;
    ~StartReporter() {
        if (m_channel) {
            m_channel->close();
        }
    }

    void succeeded() { tell(true, {}); }
    void failed(std::string reason) { tell(false, std::move(reason)); }

  private:
    void tell(bool ok, std::string reason) {
        if (auto channel = std::exchange(m_channel, nullptr)) {
            channel->try_send(boost::system::error_code(), ok, std::move(reason));
        }
    }
    std::shared_ptr<detail::StartChannel> m_channel;
};

/// The starter's half: waits for the report.
class StartWaiter {
  public:
    explicit StartWaiter(std::shared_ptr<detail::StartChannel> channel)
        : m_channel(std::move(channel)) {}
    /// Success once the server listens, else the reason it does not.
    runtime::Task<Result<void, std::string>> wait() const;

  private:
    std::shared_ptr<detail::StartChannel> m_channel;
};

std::pair<StartReporter, StartWaiter> make_start_report(runtime::Executor executor);

/// Serves the configured storage folder on ftp_server.port until `stop` fires (or its sender
/// is dropped) or the listener fails. Whether it came to listen goes to `started` (and to the
/// log); later failures only to the log.
runtime::Task<void> run_local_ftp_server(runtime::StopReceiver stop,
                                         std::shared_ptr<config::SharedConfig> config);
runtime::Task<void> run_local_ftp_server(runtime::StopReceiver stop,
                                         std::shared_ptr<config::SharedConfig> config,
                                         LocalServerOptions options,
                                         StartReporter started = StartReporter());

/// Passive ports min..max inclusive as a half-open range; a maximum of 65535 is not
/// incremented, so 65534 is then the highest port used.
PortRange passive_range(std::uint16_t min, std::uint16_t max);

}  // namespace vantora::ftp
