#include "service/ftp_service.hpp"

#include <utility>

#include "ftp/cloud_poller.hpp"
#include "ftp/local_server.hpp"
#include "log/log.hpp"

namespace vantora::service {

namespace {
constexpr std::string_view k_target = "VantoraHelper::service";
}  // namespace

ReceiverTasks ReceiverTasks::real() {
    ReceiverTasks tasks;
    tasks.local_ftp_server = [](runtime::StopReceiver stop,
                                std::shared_ptr<config::SharedConfig> config,
                                ftp::StartReporter started) {
        ftp::LocalServerOptions options;
        return ftp::run_local_ftp_server(std::move(stop), std::move(config), std::move(options),
                                         std::move(started));
    };
    tasks.cloud_poller = [](runtime::StopReceiver stop,
                            std::shared_ptr<config::SharedConfig> config) {
        return ftp::run_cloud_poller(std::move(stop), std::move(config));
    };
    tasks.request_account = [](std::shared_ptr<config::SharedConfig> config) {
        return ftp::request_cloud_account(std::move(config));
    };
    return tasks;
}

FtpService::FtpService(std::shared_ptr<config::SharedConfig> config, runtime::Executor executor,
                       ReceiverTasks tasks)
    : m_config(std::move(config)), m_executor(std::move(executor)), m_tasks(std::move(tasks)) {}

FtpMode FtpService::mode() const {
    std::lock_guard lock(m_mode_mutex);
    return m_mode;
}

void FtpService::set_mode(FtpMode mode) {
    std::lock_guard lock(m_mode_mutex);
    m_mode = std::move(mode);
}

runtime::StopReceiver FtpService::arm_stop_signal() {
    auto [sender, receiver] = runtime::make_stop_signal(m_executor);
    std::optional<runtime::StopSender> previous;
    {
        std::lock_guard lock(m_stop_mutex);
        previous = std::exchange(m_stop_slot, std::move(sender));
    }
    if (previous) {
        previous->fire();  // whatever task still listens to it stops
    }
    return receiver;
}

void FtpService::fire_stop_signal() {
    std::optional<runtime::StopSender> sender;
    {
        std::lock_guard lock(m_stop_mutex);
        sender = std::exchange(m_stop_slot, std::nullopt);
    }
    if (sender) {
        sender->fire();
    }
}

void FtpService::start_task(const ReceiverTasks::TaskFactory& factory, const char* what) {
    runtime::spawn(m_executor, factory(arm_stop_signal(), m_config), what);
}

runtime::Task<Result<void, ServiceError>> FtpService::start_local_ftp() {
    switch (mode().kind()) {
        case FtpMode::Kind::CloudReady:
        case FtpMode::Kind::CloudPolling:
            co_return ServiceError::running("CloudFTP");
        case FtpMode::Kind::LocalFtp:
            co_return Result<void, ServiceError>{};
        case FtpMode::Kind::Idle:
            break;
    }
    // Success only once the listener is up: a port in use must not look like a running server.
    auto [reporter, waiter] = ftp::make_start_report(m_executor);
    runtime::spawn(m_executor,
                   m_tasks.local_ftp_server.start(arm_stop_signal(), m_config, std::move(reporter)),
                   "local FTP server");
    const auto started = co_await waiter.wait();
    if (!started) {
        log::error(k_target, "로컬 FTP 서버 시작 실패: {}", started.error());
        co_return ServiceError::local_server_failure(started.error());
    }
    set_mode(FtpMode::local_ftp());
    // A failed save leaves the flag changed in memory; the next change saves it again. The line
    // says "저장" only once the file holds the flag.
    auto saving = m_config->update([](config::Config& c) { c.ftp_server.enabled = true; });
    const auto saved = co_await saving.wait();
    if (saved) {
        log::info(k_target, "로컬 FTP 서버 시작됨 (enabled=true 저장)");
    } else {
        log::info(k_target, "로컬 FTP 서버 시작됨 (enabled=true 저장 실패)");
    }
    co_return Result<void, ServiceError>{};
}

void FtpService::stop_local_ftp() {
    if (mode().kind() != FtpMode::Kind::LocalFtp) {
        return;
    }
    fire_stop_signal();
    set_mode(FtpMode::idle());
    // Called from the window: the line follows the save instead of waiting for it.
    m_config->update([](config::Config& c) { c.ftp_server.enabled = false; })
        .then([](const config::SaveResult& saved) {
            if (saved) {
                log::info(k_target, "로컬 FTP 서버 정지 (enabled=false 저장)");
            } else {
                log::info(k_target, "로컬 FTP 서버 정지 (enabled=false 저장 실패)");
            }
        });
}

runtime::Task<Result<CloudFtpAccount, ServiceError>> FtpService::start_cloud_ftp() {
    const auto current = mode();
    if (current.is_cloud()) {
        co_return *current.account();
    }
    if (current.kind() == FtpMode::Kind::LocalFtp) {
        log::info(k_target, "CloudFTP 시작 — 로컬 FTP 강제 정지");
        stop_local_ftp();
    }
    auto account = co_await m_tasks.request_account(m_config);
    if (!account) {
        co_return account.error();
    }
    (void)m_config->update([&account](config::Config& c) {
        c.cloud_ftp_info.username = account->username;
        c.cloud_ftp_info.password = account->password;
        // The member named port holds the account's host name.
        c.cloud_ftp_info.port = account->host;
    });
    set_mode(FtpMode::cloud_ready(*account));
    co_return std::move(*account);
}

runtime::Task<Result<void, ServiceError>> FtpService::start_cloud_polling() {
    const auto current = mode();
    switch (current.kind()) {
        case FtpMode::Kind::CloudPolling:
            co_return Result<void, ServiceError>{};
        case FtpMode::Kind::Idle:
        case FtpMode::Kind::LocalFtp:
            co_return ServiceError::no_cloud_account();
        case FtpMode::Kind::CloudReady:
            break;
    }
    (void)m_config->update([](config::Config& c) { c.cloud_ftp.enabled = true; });
    start_task(m_tasks.cloud_poller, "CloudFTP poller");
    set_mode(FtpMode::cloud_polling(*current.account()));
    log::info(k_target, "CloudFTP 폴링 시작");
    co_return Result<void, ServiceError>{};
}

void FtpService::stop_cloud_ftp() {
    if (!mode().is_cloud()) {
        return;
    }
    fire_stop_signal();
    set_mode(FtpMode::idle());
    (void)m_config->update([](config::Config& c) { c.cloud_ftp.enabled = false; });
    log::info(k_target, "CloudFTP 정지");
}

runtime::Task<void> FtpService::restore_previous_mode() {
    const auto [cloud, local] = m_config->read([](const config::Config& c) {
        return std::pair{c.cloud_ftp.enabled, c.ftp_server.enabled};
    });
    if (cloud) {
        log::info(k_target, "이전 세션 CloudFTP 자동 복귀 시도");
        const auto account = co_await start_cloud_ftp();
        if (!account) {
            log::warn(k_target, "CloudFTP 자동 복귀 — 계정 재발급 실패: {}",
                      account.error().message());
            co_return;
        }
        const auto polling = co_await start_cloud_polling();
        if (!polling) {
            log::warn(k_target, "CloudFTP 자동 복귀 실패: {}", polling.error().message());
        }
    } else if (local) {
        log::info(k_target, "이전 세션 로컬 FTP 자동 복귀 시도");
        const auto started = co_await start_local_ftp();
        if (!started) {
            log::warn(k_target, "로컬 FTP 자동 복귀 실패: {}", started.error().message());
        }
    }
}

runtime::Task<void> run_restore(std::shared_ptr<FtpService> service) {
    co_await service->restore_previous_mode();
}

}  // namespace vantora::service
