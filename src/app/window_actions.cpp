/*
 * Carries out the window's actions: saving the form, switching launch at login, opening the scan
 * folder and starting the FTP operations. The three start functions share one pattern: a coroutine
 * takes shared ownership of the service and the status line, awaits one service call and writes
 * the outcome as status text. They hand it to the executor and keep no handle to it, so the status
 * line is where the result shows. The other functions do their work before they return.
 */
#include "app/window_actions.hpp"

#include <system_error>

#include "autostart/login_item.hpp"

namespace vantora::app {
namespace {

// Builds the text by appending because operator+ does not join a string_view and a string in the
// standards before C++26.
std::string joined(std::string_view head, const std::string& tail) {
    std::string text(head);
    text += tail;
    return text;
}

}  // namespace

void save_ftp_form(config::SharedConfig& config, const FtpForm& form) {
    // A failed save leaves the new values in memory; the next successful save writes them.
    (void)config.update([&](config::Config& c) { apply_form(c, form); });
}

void start_local_ftp_task(runtime::Executor executor, std::shared_ptr<service::FtpService> service,
                          std::shared_ptr<StatusMessage> status) {
    // The lambda captures nothing on purpose: parameters are moved into the coroutine frame and
    // live until the task ends, while captures would die with the lambda object when this function
    // returns.
    auto task = [](std::shared_ptr<service::FtpService> service,
                   std::shared_ptr<StatusMessage> status) -> runtime::Task<void> {
        auto started = co_await service->start_local_ftp();
        status->set(started ? std::string(k_status_local_started)
                            : joined(k_status_start_failed, started.error().message()));
    };
    runtime::spawn(executor, task(std::move(service), std::move(status)), "로컬 FTP 시작");
}

void start_cloud_ftp_task(runtime::Executor executor, std::shared_ptr<service::FtpService> service,
                          std::shared_ptr<StatusMessage> status) {
    auto task = [](std::shared_ptr<service::FtpService> service,
                   std::shared_ptr<StatusMessage> status) -> runtime::Task<void> {
        auto account = co_await service->start_cloud_ftp();
        // ✕ during the request has already put "CloudFTP 정지" in the status line.
        if (!account && account.error().kind() == service::ServiceError::Kind::Cancelled) {
            // Returning without a set keeps that text; falling through would replace it with the
            // failure text.
            co_return;
        }
        status->set(std::string(account ? k_status_account_issued : k_status_account_failed));
    };
    runtime::spawn(executor, task(std::move(service), std::move(status)), "CloudFTP 계정 발급");
}

void start_cloud_polling_task(runtime::Executor executor,
                              std::shared_ptr<service::FtpService> service,
                              std::shared_ptr<StatusMessage> status) {
    auto task = [](std::shared_ptr<service::FtpService> service,
                   std::shared_ptr<StatusMessage> status) -> runtime::Task<void> {
        auto started = co_await service->start_cloud_polling();
        status->set(started ? std::string(k_status_polling_started)
                            : joined(k_status_failed, started.error().message()));
    };
    runtime::spawn(executor, task(std::move(service), std::move(status)), "CloudFTP 폴링 시작");
}

LoginItemCalls LoginItemCalls::real() {
    return {.enable = autostart::enable_launch_at_login,
            .disable = autostart::disable_launch_at_login};
}

void change_launch_at_login(config::SharedConfig& config, bool value, StatusMessage& status,
                            const LoginItemCalls& calls) {
    (void)config.update([&](config::Config& c) { c.launch_at_login = value; });
    if (value) {
        auto enabled = calls.enable();
        status.set(std::string(enabled ? k_status_login_enabled : k_status_login_failed));
    } else {
        // disable reports no result, so the text below is set unconditionally, unlike the enable
        // branch.
        calls.disable();
        status.set(std::string(k_status_login_disabled));
    }
}

std::filesystem::path open_scan_folder(const config::SharedConfig& config,
                                       const std::function<void(const std::string&)>& open) {
    // The path is taken out first, so the slow folder and open steps run after the read has
    // finished.
    auto path = config.read([](const config::Config& c) { return c.ftp_info.path; });
    std::filesystem::path folder = config::expand_home(path);
    // The error_code overload reports a failure here instead of throwing, so open still gets the
    // path when the folder could not be made.
    std::error_code ignored;
    // create_directories makes each missing folder with 0777 before the umask.
    std::filesystem::create_directories(folder, ignored);
    open(folder.string());
    return folder;
}

}  // namespace vantora::app
