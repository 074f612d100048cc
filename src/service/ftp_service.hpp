#pragma once
// The file-reception controller: switches between the local FTP server and CloudFTP, keeps at
// most one receiver task running, records the active mode in the configuration and puts the
// previous run's mode back at start-up.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "config/config.hpp"
#include "ftp/cloud_account.hpp"
#include "ftp/local_server.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "service/service_error.hpp"

namespace vantora::service {

using ftp::CloudFtpAccount;

/// What was started last (not necessarily what is still running: a receiver task that ends on
/// its own leaves the mode as it was).
class FtpMode {
  public:
    enum class Kind { Idle, LocalFtp, CloudReady, CloudPolling };

    static FtpMode idle() { return FtpMode(Kind::Idle, std::nullopt); }
    static FtpMode local_ftp() { return FtpMode(Kind::LocalFtp, std::nullopt); }
    static FtpMode cloud_ready(CloudFtpAccount account) {
        return FtpMode(Kind::CloudReady, std::move(account));
    }
    static FtpMode cloud_polling(CloudFtpAccount account) {
        return FtpMode(Kind::CloudPolling, std::move(account));
    }

    Kind kind() const { return m_kind; }
    bool is_cloud() const { return m_kind == Kind::CloudReady || m_kind == Kind::CloudPolling; }
    /// The issued account in CloudReady and CloudPolling; nullopt otherwise.
    const std::optional<CloudFtpAccount>& account() const { return m_account; }

    friend bool operator==(const FtpMode&, const FtpMode&) = default;

  private:
    FtpMode(Kind kind, std::optional<CloudFtpAccount> account)
        : m_kind(kind), m_account(std::move(account)) {}
    Kind m_kind;
    std::optional<CloudFtpAccount> m_account;
};

/// How the controller starts its receiver tasks and obtains accounts. real() gives the agent's
/// own; tests replace members to watch starts and stops or to point requests elsewhere.
struct ReceiverTasks {
    using TaskFactory = std::function<runtime::Task<void>(runtime::StopReceiver,
                                                          std::shared_ptr<config::SharedConfig>)>;
    /// The local server task also reports whether its listener came up; a task made without a
    /// reporter counts as up once it is started.
    struct LocalServerFactory {
        using Start = std::function<runtime::Task<void>(
            runtime::StopReceiver, std::shared_ptr<config::SharedConfig>, ftp::StartReporter)>;
        Start start;

        LocalServerFactory() = default;
        template <class F>
        requires std::is_invocable_v<F&, runtime::StopReceiver,
                                     std::shared_ptr<config::SharedConfig>, ftp::StartReporter>
        LocalServerFactory(F f) : start(std::move(f)) {}
        template <class F>
        requires std::is_invocable_v<F&, runtime::StopReceiver,
                                     std::shared_ptr<config::SharedConfig>>
        LocalServerFactory(F f)
            : start([f = std::move(f)](runtime::StopReceiver stop,
                                       std::shared_ptr<config::SharedConfig> config,
                                       ftp::StartReporter started) mutable {
                  started.succeeded();
                  return f(std::move(stop), std::move(config));
              }) {}
    };
    using AccountRequest = std::function<runtime::Task<Result<CloudFtpAccount, ServiceError>>(
        std::shared_ptr<config::SharedConfig>)>;

    LocalServerFactory local_ftp_server;
    TaskFactory cloud_poller;
    AccountRequest request_account;

    static ReceiverTasks real();
};

class FtpService {
  public:
    /// Receiver tasks are spawned on `executor` (the runtime's). The mode starts as Idle.
    FtpService(std::shared_ptr<config::SharedConfig> config, runtime::Executor executor,
               ReceiverTasks tasks = ReceiverTasks::real());
    FtpService(const FtpService&) = delete;
    FtpService& operator=(const FtpService&) = delete;

    /// Idle: starts the local FTP server task and, once it listens, records ftp_server.enabled;
    /// when it cannot listen (port taken, folder not creatable) the mode stays Idle and the
    /// failure is LocalServerFailure. LocalFtp: nothing. Cloud modes: Running("CloudFTP").
    runtime::Task<Result<void, ServiceError>> start_local_ftp();
    /// LocalFtp → Idle (server task signalled, flag cleared); any other mode: nothing.
    void stop_local_ftp();
    /// Cloud modes: the current account, no request. Otherwise stops local FTP first, asks for
    /// a new account and stores a copy in cloud_ftp_info; the mode becomes CloudReady (Idle on
    /// failure).
    runtime::Task<Result<CloudFtpAccount, ServiceError>> start_cloud_ftp();
    /// CloudReady → CloudPolling (poller started, cloud_ftp.enabled recorded); CloudPolling:
    /// nothing; Idle, LocalFtp: NoCloudAccount.
    runtime::Task<Result<void, ServiceError>> start_cloud_polling();
    /// Cloud modes → Idle (poller signalled, flag cleared); any other mode: nothing.
    void stop_cloud_ftp();
    FtpMode mode() const;
    /// Once per process at start-up: CloudFTP (new account, then polling) when its flag is set,
    /// else local FTP when its flag is set. Failures are only logged; the flags stay as they are.
    runtime::Task<void> restore_previous_mode();

  private:
    void set_mode(FtpMode mode);
    /// A fresh stop signal whose sender replaces (and fires) the one in the slot.
    runtime::StopReceiver arm_stop_signal();
    void fire_stop_signal();
    void start_task(const ReceiverTasks::TaskFactory& factory, const char* what);

    std::shared_ptr<config::SharedConfig> m_config;
    runtime::Executor m_executor;
    ReceiverTasks m_tasks;

    // Neither mutex is held while the other is taken, nor across a wait.
    mutable std::mutex m_mode_mutex;
    FtpMode m_mode = FtpMode::idle();  // guarded by m_mode_mutex
    std::mutex m_stop_mutex;
    std::optional<runtime::StopSender> m_stop_slot;  // guarded by m_stop_mutex
};

/// Start-up's restore task: holds `service` while restore_previous_mode runs. Start-up spawns it
/// once on the runtime right after creating the controller.
runtime::Task<void> run_restore(std::shared_ptr<FtpService> service);

}  // namespace vantora::service
