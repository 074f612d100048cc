// The actions behind the window's controls, without a window: start tasks reporting into the
// status slot, the launch-at-login switch and the scan folder.
#include "app/window_actions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <thread>

#include "loopback_receivers.hpp"
#include "support.hpp"

namespace vantora::app {
namespace {

using namespace std::chrono_literals;

// An FtpService on a one-thread runtime, with receivers that only wait for their stop and an
// account request steered by two flags. The lambdas reach the members through this, and the
// service is declared after the runtime, the counter and the flags, so the fixture lets go of it
// while those still exist.
struct Fixture {
    std::shared_ptr<config::SharedConfig> config =
        std::make_shared<config::SharedConfig>(config::Config{}, nullptr);
    runtime::Runtime runtime{1};
    // Receivers started and not yet stopped. Atomic because the receivers change it on the runtime
    // while the test polls it from its own thread.
    std::atomic<int> running{0};
    // The two flags are plain bools read inside the request coroutine, so a test sets them before
    // it starts the task that reads them.
    bool account_fails = false;
    bool account_hangs = false;
    std::shared_ptr<service::FtpService> service;
    std::shared_ptr<StatusMessage> status = std::make_shared<StatusMessage>();

    Fixture() {
        service::ReceiverTasks tasks;
        auto receiver = [this](runtime::StopReceiver stop,
                               std::shared_ptr<config::SharedConfig>) -> runtime::Task<void> {
            ++running;
            co_await stop.wait();
            --running;
        };
        // Both kinds share one receiver, so the counter tells how many run but not which.
        tasks.local_ftp_server = receiver;
        tasks.cloud_poller = receiver;
        tasks.request_account = [this](std::shared_ptr<config::SharedConfig>)
            -> runtime::Task<Result<service::CloudFtpAccount, service::ServiceError>> {
            // Checked before account_fails: with both flags set the request hangs first. The hour
            // is far longer than a test's waits, so within a test such a request ends only by
            // being abandoned.
            if (account_hangs) {
                auto executor = co_await boost::asio::this_coro::executor;
                boost::asio::steady_timer never(executor, std::chrono::hours(1));
                co_await never.async_wait(boost::asio::use_awaitable);
            }
            if (account_fails) {
                co_return service::ServiceError::http_failure("아이디 생성에 실패했습니다");
            }
            co_return service::CloudFtpAccount{"ftp.cloud.test", "cloud-user", "cloud-pass"};
        };
        service = std::make_shared<service::FtpService>(config, runtime.executor(), tasks);
    }

    // Polls because the tasks report from the runtime. An empty slot compares unequal to any text.
    // A text that already shows passes at once, so consecutive steps need different texts to prove
    // anything.
    bool status_becomes(std::string_view text) {
        return test::eventually([&] { return status->visible() == std::string(text); }, 5s);
    }
};

// One service is led through its modes, and each step relies on the mode the step before left
// behind, so the steps can't be reordered.
TEST(WindowActionsTest, StartTasksReportTheirOutcomeInTheStatusLine) {
    Fixture f;
    start_local_ftp_task(f.runtime.executor(), f.service, f.status);
    EXPECT_TRUE(f.status_becomes("로컬 FTP 서버 시작됨"));
    EXPECT_EQ(f.service->mode().kind(), service::FtpMode::Kind::LocalFtp);

    // Local FTP is running but no account has been issued yet, so polling is refused.
    start_cloud_polling_task(f.runtime.executor(), f.service, f.status);
    EXPECT_TRUE(f.status_becomes("실패: CloudFTP 계정이 발급되지 않았습니다"));

    start_cloud_ftp_task(f.runtime.executor(), f.service, f.status);
    EXPECT_TRUE(f.status_becomes("CloudFTP 계정이 발급되었습니다"));
    EXPECT_EQ(f.service->mode().kind(), service::FtpMode::Kind::CloudReady);

    // An issued account is enough to block a local start: the mode is CloudReady here and no
    // poller has been started.
    start_local_ftp_task(f.runtime.executor(), f.service, f.status);
    EXPECT_TRUE(f.status_becomes("시작 실패: CloudFTP 가 실행 중입니다"));

    start_cloud_polling_task(f.runtime.executor(), f.service, f.status);
    EXPECT_TRUE(f.status_becomes("CloudFTP 폴링 시작 (10초 주기)"));
    EXPECT_EQ(f.service->mode().kind(), service::FtpMode::Kind::CloudPolling);
    f.service->stop_cloud_ftp();
    // The count covers both receivers, so zero also shows that the local one from the first step
    // has ended.
    EXPECT_TRUE(test::eventually([&] { return f.running == 0; }, 5s));

    f.account_fails = true;
    start_cloud_ftp_task(f.runtime.executor(), f.service, f.status);
    EXPECT_TRUE(f.status_becomes("아이디 생성에 실패했습니다\n다시 한번 시도해 주세요"));
}

// ✕ while the account is being requested: the status line keeps "CloudFTP 정지" and never shows
// the abandoned request as a failure.
TEST(WindowActionsTest, StopDuringTheAccountRequestKeepsTheStopText) {
    Fixture f;
    f.account_hangs = true;
    start_cloud_ftp_task(f.runtime.executor(), f.service, f.status);
    // Without this wait the stop could run before the task has begun its request, and the test
    // would miss the case it is about.
    ASSERT_TRUE(test::eventually(
        [&] { return f.service->mode().kind() == service::FtpMode::Kind::CloudRequesting; }));
    f.status->set("CloudFTP 정지");  // what the ✕ button does before it stops the service
    f.service->stop_cloud_ftp();
    ASSERT_TRUE(
        test::eventually([&] { return f.service->mode().kind() == service::FtpMode::Kind::Idle; }));
    // The abandoned task ends right after the stop; give it time to (wrongly) report.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(f.status->visible().value_or("(none)"), "CloudFTP 정지");
}

// The real local server on a port that is already taken: the start fails in the status line.
TEST(WindowActionsTest, LocalStartOnATakenPortShowsTheFailure) {
    test::TempDir dir;
    // Never run: the acceptor listens as soon as it is constructed, and no handler is needed to
    // keep a port taken.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, which is read back for the configuration below. The
    // acceptor must live until the end of the test, or the port would be free again.
    boost::asio::ip::tcp::acceptor taken(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    config::Config c;
    c.ftp_server.port = taken.local_endpoint().port();
    c.ftp_info.path = (dir.path() / "scan").string();
    auto config = std::make_shared<config::SharedConfig>(c, nullptr);
    runtime::Runtime runtime{1};
    auto service = std::make_shared<service::FtpService>(config, runtime.executor(),
                                                         test::loopback_receivers());
    auto status = std::make_shared<StatusMessage>();
    start_local_ftp_task(runtime.executor(), service, status);
    // Built at run time because the port differs from run to run.
    const auto expected = "시작 실패: 로컬 FTP 서버를 열 수 없습니다: 포트 " +
                          std::to_string(c.ftp_server.port) + "이(가) 이미 사용 중입니다";
    EXPECT_TRUE(test::eventually([&] { return status->visible() == expected; }, 5s))
        << status->visible().value_or("(none)");
    // Read without waiting: the failed start must have left the mode at Idle by the time its text
    // shows.
    EXPECT_EQ(service->mode().kind(), service::FtpMode::Kind::Idle);
}

// Runs the switch on, on with a refused login item, and off, each against a fresh configuration
// and status.
TEST(WindowActionsTest, LaunchAtLoginIsStoredFirstAndKeptWhenEnablingFails) {
    struct Case {
        bool value;
        bool enable_fails;
        std::string_view status;
    };
    const Case cases[] = {
        {true, false, "로그인 시 자동 시작이 설정되었습니다"},
        {true, true, "자동 시작 설정 실패 — 시스템 설정 > 로그인 항목에서 확인하세요"},
        {false, false, "자동 시작이 해제되었습니다"},
    };
    for (const auto& c : cases) {
        config::Config start;
        // Starts from the opposite value, so the check of the stored value can't pass unless the
        // call changed it.
        start.launch_at_login = !c.value;
        config::SharedConfig config(start, nullptr);
        StatusMessage status;
        std::vector<std::string> calls;
        LoginItemCalls login{
            .enable = [&]() -> Result<void, std::string> {
                // The stored value is already the new one.
                calls.push_back(config.snapshot().launch_at_login ? "enable" : "enable?");
                if (c.enable_fails) {
                    // This reason doesn't appear in the expected status, which is a fixed text
                    // pointing to the system settings.
                    return std::string("거부됨");
                }
                return {};
            },
            .disable = [&] { calls.push_back("disable"); }};
        change_launch_at_login(config, c.value, status, login);
        // Holds for the refused case too: it starts at false, enabling fails, and the stored value
        // is still true, not rolled back.
        EXPECT_EQ(config.snapshot().launch_at_login, c.value);
        EXPECT_EQ(status.visible(), std::string(c.status));
        // Covers order and number at once: an enable that ran before the value was stored would be
        // recorded as "enable?", and a second or a wrong call would make the lists differ.
        EXPECT_EQ(calls, std::vector<std::string>{c.value ? "enable" : "disable"});
    }
}

TEST(WindowActionsTest, ScanFolderExpandsTheHomeFolderAndIsCreated) {
    test::TempDir home;
    const char* old_home = std::getenv("HOME");
    // Copied before HOME is replaced, since setenv may invalidate the pointer that getenv
    // returned.
    std::string saved = old_home ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    struct Case {
        std::string path;
        std::filesystem::path expected;
    };
    // With HOME at the temporary folder, "~/Scans/2024" becomes its Scans/2024, where neither
    // level exists yet. The absolute path has nothing to expand and must come back unchanged.
    const Case cases[] = {
        {"~/Scans/2024", home.path() / "Scans" / "2024"},
        {(home.path() / "plain").string(), home.path() / "plain"},
    };
    for (const auto& c : cases) {
        config::Config start;
        start.ftp_info.path = c.path;
        config::SharedConfig config(start, nullptr);
        std::vector<std::string> opened;
        // The opener only records its argument, so no file manager starts. It must receive the
        // expanded path once, not the configured text with its tilde.
        auto folder = open_scan_folder(config, [&](const std::string& p) { opened.push_back(p); });
        EXPECT_EQ(folder, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
        EXPECT_EQ(opened, std::vector<std::string>{c.expected.string()});
    }
    ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantora::app
