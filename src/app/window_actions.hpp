#pragma once
// What the window's controls do beyond drawing: saving the form and the launch-at-login
// switch, the start operations run as tasks that report into the status line, and the scan
// folder. Nothing here waits for a task.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ftp_form.hpp"
#include "app/status_message.hpp"
#include "config/config.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "service/ftp_service.hpp"

namespace vantora::app {

// Status texts of the actions.
inline constexpr std::string_view k_status_browser_opened = "소모품 신청 창을 열었습니다";
inline constexpr std::string_view k_status_local_started = "로컬 FTP 서버 시작됨";
inline constexpr std::string_view k_status_start_failed = "시작 실패: ";
inline constexpr std::string_view k_status_local_stopped = "로컬 FTP 정지";
inline constexpr std::string_view k_status_polling_started = "CloudFTP 폴링 시작 (10초 주기)";
inline constexpr std::string_view k_status_failed = "실패: ";
inline constexpr std::string_view k_status_cloud_stopped = "CloudFTP 정지";
inline constexpr std::string_view k_status_account_issued = "CloudFTP 계정이 발급되었습니다";
inline constexpr std::string_view k_status_account_failed =
    "아이디 생성에 실패했습니다\n다시 한번 시도해 주세요";
inline constexpr std::string_view k_status_login_enabled = "로그인 시 자동 시작이 설정되었습니다";
inline constexpr std::string_view k_status_login_failed =
    "자동 시작 설정 실패 — 시스템 설정 > 로그인 항목에서 확인하세요";
inline constexpr std::string_view k_status_login_disabled = "자동 시작이 해제되었습니다";

/// Stores the form in the configuration and saves it (a failed save is ignored; the new values
/// stay in memory). The form itself is not changed.
void save_ftp_form(config::SharedConfig& config, const FtpForm& form);

/// Starts a task that runs start_local_ftp and sets "로컬 FTP 서버 시작됨" or "시작 실패: {}".
void start_local_ftp_task(runtime::Executor executor, std::shared_ptr<service::FtpService> service,
                          std::shared_ptr<StatusMessage> status);

/// Starts a task that runs start_cloud_ftp (the account request) and sets the account-issued
/// text or "아이디 생성에 실패했습니다\n다시 한번 시도해 주세요"; a request abandoned by a stop
/// leaves the status line to the stop.
void start_cloud_ftp_task(runtime::Executor executor, std::shared_ptr<service::FtpService> service,
                          std::shared_ptr<StatusMessage> status);

/// Starts a task that runs start_cloud_polling and sets "CloudFTP 폴링 시작 (10초 주기)" or
/// "실패: {}".
void start_cloud_polling_task(runtime::Executor executor,
                              std::shared_ptr<service::FtpService> service,
                              std::shared_ptr<StatusMessage> status);

/// The launch-at-login switch: stores and saves the new value (kept whatever follows), then
/// enables or disables the login item and sets the matching status text.
struct LoginItemCalls {
    std::function<Result<void, std::string>()> enable;
    std::function<void()> disable;
    /// The agent's own (autostart::enable_launch_at_login and disable_launch_at_login).
    static LoginItemCalls real();
};
void change_launch_at_login(config::SharedConfig& config, bool value, StatusMessage& status,
                            const LoginItemCalls& calls = LoginItemCalls::real());

/// The scan folder: ftp_info.path with a leading "~/" put in the home folder, created with its
/// parents (an error is ignored) and handed to `open`. Returns the folder used.
std::filesystem::path open_scan_folder(const config::SharedConfig& config,
                                       const std::function<void(const std::string&)>& open);

}  // namespace vantora::app
