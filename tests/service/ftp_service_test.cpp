/*
 * Drives FtpService through its starts, stops and restores, and checks that the mode, the enabled
 * flags, the log lines and the number of account requests agree after them. The fixture joins a
 * shared configuration, a cloud peer and two probes that take the place of the receiver tasks and
 * count their starts and ends. Starts are awaited for their outcome, while stops only queue work,
 * so a test waits for settled() or for a later operation before it looks at the result. Two tests
 * near the end run the real poller and the real FTP server instead of the probes, and the last one
 * checks starts that fail.
 */
#include "service/ftp_service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cloud_peer.hpp"
#include "config/config.hpp"
#include "config/memory_secret_store.hpp"
#include "ftp/cloud_account.hpp"
#include "ftp/cloud_poller.hpp"
#include "ftp/local_server.hpp"
#include "log/log.hpp"
#include "loopback_receivers.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

namespace vantora::service {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view k_target = "VantoraHelper::service";
constexpr auto k_ftp_host = "ftp.cloud.test";
constexpr auto k_account_failure = "HTTP 오류: 아이디 생성에 실패했습니다\n다시 한번 시도해 주세요";

// Counts starts and ends of the receiver tasks the controller spawns.
struct TaskProbe {
    // Atomic because the tasks count on runtime threads while the test thread reads.
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    // Two separate reads, so a value taken while a task starts or ends can be out of step, and 0
    // also holds before the first start. The tests poll it, and add a check on started where a
    // task must really be running.
    int running() const { return started - stopped; }

    // The task gets the probe as an argument: a coroutine lambda's captures die with the
    // std::function that holds it, before the task ends.
    ReceiverTasks::TaskFactory factory() {
        // Captures the bare probe pointer, so the probe must outlive both the factory and the
        // tasks made from it.
        return [this](runtime::StopReceiver stop, std::shared_ptr<config::SharedConfig>) {
            return run(this, std::move(stop));
        };
    }
    static runtime::Task<void> run(TaskProbe* probe, runtime::StopReceiver stop) {
        ++probe->started;
        // Returns when the signal is fired or its sender is dropped, so discarding the service
        // ends the task as a stop does.
        co_await stop.wait();
        ++probe->stopped;
    }
};

class FtpServiceTest : public ::testing::Test {
  protected:
    // May be called several times in one test: the new service replaces the old one, while the
    // probes and the log capture keep counting. With no store nothing reaches the disk, yet the
    // service still logs the flag as saved.
    void make_service(bool cloud_enabled = false, bool local_enabled = false,
                      std::shared_ptr<const config::ConfigStore> store = nullptr) {
        config::Config c;
        c.unique_guid = "9e3c1f7a-2d4b-4e6f-8a1c-3b5d7f9e1a2c";
        c.cloud_ftp.enabled = cloud_enabled;
        c.ftp_server.enabled = local_enabled;
        c.cloud_ftp_info.path = save.path().string();
        config = std::make_shared<config::SharedConfig>(c, std::move(store));
        ReceiverTasks tasks;
        tasks.local_ftp_server = local.factory();
        tasks.cloud_poller = poller.factory();
        tasks.request_account = [this](std::shared_ptr<config::SharedConfig> cfg) {
            // Notes the local flag at the moment the account is asked for, which is how a test can
            // tell that local FTP was switched off before the request and not after it.
            local_flag_at_request.push_back(
                cfg->read([](const config::Config& c) { return c.ftp_server.enabled; }));
            return ftp::request_cloud_account(std::move(cfg), site());
        };
        service = std::make_shared<FtpService>(config, rt.executor(), std::move(tasks));
    }
    void TearDown() override {
        // The probes outlive the tasks: the controller's end fires their stop signal.
        service.reset();
        EXPECT_TRUE(
            test::eventually([&] { return local.running() == 0 && poller.running() == 0; }));
    }
    ftp::CloudSite site() const { return ftp::CloudSite::at(peer.base_url(), k_ftp_host); }

    template <class T>
    T run(runtime::Task<T> task) {
        return test::run(rt, std::move(task));
    }
    // Stops are queued on the controller's strand; these wait until they have taken effect.
    void stop_local() {
        service->stop_local_ftp();
        run(service->settled());
    }
    void stop_cloud() {
        service->stop_cloud_ftp();
        run(service->settled());
    }
    bool flag_local() const {
        return config->read([](const auto& c) { return c.ftp_server.enabled; });
    }
    bool flag_cloud() const {
        return config->read([](const auto& c) { return c.cloud_ftp.enabled; });
    }
    // Counts over the whole test, not per service, so a test with several cases compares against
    // the number it had before.
    std::size_t account_requests() const { return peer.requests("/createHelperFTPUser").size(); }
    std::vector<std::string> infos() const { return capture.messages(k_target, log::Level::info); }
    std::vector<std::string> warnings() const {
        return capture.messages(k_target, log::Level::warn);
    }
    // Applies to the account requests that follow, so it has to be set before the start that
    // should meet it.
    void account_answers(int status, const std::string& body) {
        peer.set_behaviour({{"account", {{"status", status}, {"body", body}}}});
    }

    // Members are destroyed in reverse order. The capture comes first so that it outlasts the
    // runtime threads that log. The probes go before the runtime does, which is why TearDown waits
    // for their tasks to end.
    log::ScopedCapture capture;
    runtime::Runtime rt{2};
    test::CloudPeer peer;
    test::TempDir save;
    TaskProbe local;
    TaskProbe poller;
    std::vector<bool> local_flag_at_request;
    std::shared_ptr<config::SharedConfig> config;
    std::shared_ptr<FtpService> service;
};

// start must not exceed the number of lines. It is the size of the same list taken earlier, and
// that list only grows: with 2 lines before and 4 now, the last two come back.
std::vector<std::string> since(const std::vector<std::string>& lines, std::size_t start) {
    return {lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end()};
}

// What the answer "cloud-user:::cloud-pass" turns into, with the host taken from the site and not
// from the answer.
const ftp::CloudFtpAccount k_account{k_ftp_host, "cloud-user", "cloud-pass"};

TEST_F(FtpServiceTest, LocalFtpStartsOnceAndStops) {
    make_service();
    EXPECT_EQ(service->mode(), FtpMode::idle());
    stop_local();  // no match: nothing
    stop_cloud();
    EXPECT_TRUE(infos().empty());

    ASSERT_TRUE(run(service->start_local_ftp()).has_value());
    // Starting again in the same mode succeeds but must not spawn a second task; the started count
    // of 1 and the single log line below show it.
    ASSERT_TRUE(run(service->start_local_ftp()).has_value());
    EXPECT_EQ(service->mode(), FtpMode::local_ftp());
    EXPECT_TRUE(flag_local());
    // The probe counts on a runtime thread, so its counter is polled and not read once.
    ASSERT_TRUE(test::eventually([&] { return local.started == 1; }));
    EXPECT_EQ(infos(), std::vector<std::string>{"로컬 FTP 서버 시작됨 (enabled=true 저장)"});

    // Polling needs an account from start_cloud_ftp. Without one it is refused, and the running
    // local server is left alone.
    EXPECT_EQ(run(service->start_cloud_polling()).error(), ServiceError::no_cloud_account());
    stop_cloud();  // no match: nothing
    EXPECT_EQ(service->mode(), FtpMode::local_ftp());

    stop_local();
    EXPECT_EQ(service->mode(), FtpMode::idle());
    EXPECT_FALSE(flag_local());
    ASSERT_TRUE(test::eventually([&] { return local.stopped == 1; }));
    EXPECT_EQ(local.started, 1);
    EXPECT_EQ(infos().back(), "로컬 FTP 서버 정지 (enabled=false 저장)");
    EXPECT_EQ(account_requests(), 0U);
}

TEST_F(FtpServiceTest, CloudAccountThenPollingThenStop) {
    make_service();
    // The part before ":::" is the user name and the part after it the password. The line end must
    // not become part of the password, which is compared exactly below.
    account_answers(200, "cloud-user:::cloud-pass\n");
    EXPECT_EQ(run(service->start_cloud_polling()).error().message(),
              "CloudFTP 계정이 발급되지 않았습니다");

    const auto account = run(service->start_cloud_ftp());
    ASSERT_TRUE(account.has_value()) << account.error().message();
    EXPECT_EQ(*account, k_account);
    EXPECT_EQ(service->mode(), FtpMode::cloud_ready(k_account));
    const auto info = config->read([](const auto& c) { return c.cloud_ftp_info; });
    EXPECT_EQ(info.username, "cloud-user");
    EXPECT_EQ(info.password, "cloud-pass");
    // The field named port receives the FTP host name here, not a number.
    EXPECT_EQ(info.port, k_ftp_host);
    EXPECT_EQ(info.path, save.path().string());
    // Having an account does not set the flag; only polling does. An account that was never polled
    // is therefore not brought back at the next start.
    EXPECT_FALSE(flag_cloud());

    // While an account is shown: local FTP refuses, a second start returns the same account.
    const auto local_start = run(service->start_local_ftp());
    ASSERT_TRUE(local_start.has_error());
    EXPECT_EQ(local_start.error().message(), "CloudFTP 가 실행 중입니다");
    EXPECT_EQ(*run(service->start_cloud_ftp()), k_account);
    // Stopping the service that is not running is a no-op, so the account stays in place.
    stop_local();
    EXPECT_EQ(service->mode(), FtpMode::cloud_ready(k_account));

    ASSERT_TRUE(run(service->start_cloud_polling()).has_value());
    ASSERT_TRUE(run(service->start_cloud_polling()).has_value());
    EXPECT_EQ(service->mode(), FtpMode::cloud_polling(k_account));
    EXPECT_TRUE(flag_cloud());
    // Asking again while polling also gives the known account, without another request: the count
    // at the end is still 1.
    EXPECT_EQ(*run(service->start_cloud_ftp()), k_account);
    EXPECT_EQ(run(service->start_local_ftp()).error(), ServiceError::running("CloudFTP"));
    ASSERT_TRUE(test::eventually([&] { return poller.started == 1; }));

    stop_cloud();
    EXPECT_EQ(service->mode(), FtpMode::idle());
    EXPECT_FALSE(flag_cloud());
    ASSERT_TRUE(test::eventually([&] { return poller.stopped == 1; }));
    EXPECT_EQ(poller.started, 1);
    EXPECT_EQ(local.started, 0);
    // Stopping clears the flag but leaves the account details in the settings.
    EXPECT_EQ(config->read([](const auto& c) { return c.cloud_ftp_info.username; }), "cloud-user");
    EXPECT_EQ(account_requests(), 1U);
    // Getting the account writes no INFO line, and the repeated polling start adds none.
    EXPECT_EQ(infos(), (std::vector<std::string>{"CloudFTP 폴링 시작", "CloudFTP 정지"}));
}

TEST_F(FtpServiceTest, StopInCloudReadyClearsTheFlag) {
    // The flag is set from the start, as if left by an earlier session. A stop must clear it
    // although no poller ran in this one, or the next restore would start CloudFTP again.
    make_service(/*cloud_enabled=*/true);
    ASSERT_TRUE(run(service->start_cloud_ftp()).has_value());
    stop_cloud();
    EXPECT_EQ(service->mode(), FtpMode::idle());
    EXPECT_FALSE(flag_cloud());
    EXPECT_EQ(infos(), std::vector<std::string>{"CloudFTP 정지"});
    EXPECT_EQ(poller.started, 0);
}

TEST_F(FtpServiceTest, FlagsAndAccountAreSavedAndAFailedSaveIsReported) {
    test::TempDir folder;
    const auto secrets = std::make_shared<config::MemorySecretStore>();
    make_service(false, false, std::make_shared<config::ConfigStore>(folder.path(), secrets));
    // Reads and parses the file afresh on each call, so it can be polled for a change.
    const auto saved = [&] { return json::parse(test::read_file(folder.path() / "config.json")); };

    ASSERT_TRUE(run(service->start_local_ftp()).has_value());
    // Read without waiting: the local start reports whether its save worked, so the file must hold
    // the flag by the time it returns.
    EXPECT_TRUE(saved()["ftp_server"]["enabled"]);
    account_answers(200, "cloud-user:::cloud-pass");
    ASSERT_TRUE(run(service->start_cloud_ftp()).has_value());
    ASSERT_TRUE(run(service->start_cloud_polling()).has_value());
    // The file is written after the change, by the settings' writer.
    ASSERT_TRUE(test::eventually([&] { return saved()["cloud_ftp"]["enabled"] == true; }));
    // The password goes to the secret store and not to the file, so seeing the flag in the file
    // does not prove that it has arrived; it is waited for separately.
    ASSERT_TRUE(test::eventually(
        [&] { return secrets->load(config::k_cloud_ftp_account) == "cloud-pass"; }));
    const auto file = saved();
    // The cloud start switched local FTP off, and that change has to reach the file as well.
    EXPECT_FALSE(file["ftp_server"]["enabled"]);
    EXPECT_TRUE(file["cloud_ftp"]["enabled"]);
    EXPECT_EQ(file["cloud_ftp_info"]["username"], "cloud-user");
    EXPECT_EQ(file["cloud_ftp_info"]["port"], k_ftp_host);
    // Searches the raw text, so the password would be found under any key.
    EXPECT_EQ(test::read_file(folder.path() / "config.json").find("cloud-pass"), std::string::npos);
    EXPECT_EQ(secrets->load(config::k_cloud_ftp_account), "cloud-pass");

    // The configuration folder is gone (a file stands in its place): saves fail, nothing else does.
    std::filesystem::remove_all(folder.path());
    // With a plain file at the folder's path, config.json can neither be opened nor created
    // beneath it, so each save from here on fails.
    test::write_file(folder.path(), "not a folder");
    stop_cloud();
    EXPECT_EQ(service->mode(), FtpMode::idle());
    EXPECT_FALSE(flag_cloud());
    ASSERT_TRUE(run(service->start_local_ftp()).has_value());
    EXPECT_EQ(service->mode(), FtpMode::local_ftp());
    EXPECT_TRUE(flag_local());
    // The service itself does not warn about a failed save. The reason is logged under the config
    // target, and the service's own line only says that saving failed.
    EXPECT_TRUE(warnings().empty());
    // Each failed save says why, and no line claims a save that did not happen.
    EXPECT_EQ(infos().back(), "로컬 FTP 서버 시작됨 (enabled=true 저장 실패)");
    EXPECT_FALSE(capture.messages("VantoraHelper::config", log::Level::warn).empty());
    std::filesystem::remove(folder.path());
}

TEST_F(FtpServiceTest, CloudStartStopsLocalFtpBeforeAskingForAnAccount) {
    struct Case {
        int status;
        bool succeeds;
    };
    // The outcome of the account request must not matter for local FTP: it is stopped first in
    // both cases and is not started again when the request fails.
    for (const auto& c : {Case{500, false}, Case{200, true}}) {
        SCOPED_TRACE(c.status);
        make_service();
        local_flag_at_request.clear();
        account_answers(c.status, "cloud-user:::cloud-pass");
        // The probe counts across both cases, so each case measures from its own starting value.
        const int started_before = local.started;
        ASSERT_TRUE(run(service->start_local_ftp()).has_value());
        // Taken after the local start, so that start's own line is not among the two expected
        // below.
        const auto before = infos().size();

        const auto result = run(service->start_cloud_ftp());
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(result.error().message(), k_account_failure);
        }
        // One element means one request, and false means local FTP was already switched off when
        // it was made.
        EXPECT_EQ(local_flag_at_request, std::vector<bool>{false});
        const auto lines = infos();
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines[before], "CloudFTP 시작 — 로컬 FTP 강제 정지");
        EXPECT_EQ(lines[before + 1], "로컬 FTP 서버 정지 (enabled=false 저장)");
        EXPECT_EQ(service->mode(), c.succeeds ? FtpMode::cloud_ready(k_account) : FtpMode::idle());
        EXPECT_FALSE(flag_local());
        EXPECT_FALSE(flag_cloud());
        EXPECT_EQ(local.started, started_before + 1);
        ASSERT_TRUE(test::eventually([&] { return local.running() == 0; }));
    }
}

TEST_F(FtpServiceTest, RestorePutsThePreviousModeBack) {
    // The counts and log lines are what one case adds, not totals, because the probes, the peer
    // and the capture are shared by the whole table.
    struct Case {
        const char* what;
        bool cloud_flag;
        bool local_flag;
        int account_status;
        FtpMode mode;
        int pollers;
        int servers;
        std::size_t requests;
        std::vector<std::string> infos;
        std::vector<std::string> warnings;
    };
    // The cloud flag wins when both are set. A refused account then ends in Idle and does not fall
    // back to local FTP, although the local flag is set.
    const std::vector<Case> cases = {
        {"both flags: CloudFTP only",
         true,
         true,
         200,
         FtpMode::cloud_polling(k_account),
         1,
         0,
         1,
         {"이전 세션 CloudFTP 자동 복귀 시도", "CloudFTP 폴링 시작"},
         {}},
        {"both flags, account refused: nothing",
         true,
         true,
         500,
         FtpMode::idle(),
         0,
         0,
         1,
         {"이전 세션 CloudFTP 자동 복귀 시도"},
         {std::string("CloudFTP 자동 복귀 — 계정 재발급 실패: ") + k_account_failure}},
        {"cloud flag",
         true,
         false,
         200,
         FtpMode::cloud_polling(k_account),
         1,
         0,
         1,
         {"이전 세션 CloudFTP 자동 복귀 시도", "CloudFTP 폴링 시작"},
         {}},
        {"local flag",
         false,
         true,
         200,
         FtpMode::local_ftp(),
         0,
         1,
         0,
         {"이전 세션 로컬 FTP 자동 복귀 시도", "로컬 FTP 서버 시작됨 (enabled=true 저장)"},
         {}},
        {"no flag", false, false, 200, FtpMode::idle(), 0, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting points for this case, read before the new service exists so that what it does
        // is counted in full.
        const auto infos_before = infos().size();
        const auto warnings_before = warnings().size();
        const auto requests_before = account_requests();
        const int pollers_before = poller.started;
        const int servers_before = local.started;
        make_service(c.cloud_flag, c.local_flag);
        account_answers(c.account_status, "cloud-user:::cloud-pass");

        run(service->restore_previous_mode());
        EXPECT_EQ(service->mode(), c.mode);
        EXPECT_EQ(account_requests() - requests_before, c.requests);
        // The tasks start on runtime threads, so their counters may lag behind the mode checked
        // above.
        EXPECT_TRUE(test::eventually([&] {
            return poller.started - pollers_before == c.pollers &&
                   local.started - servers_before == c.servers;
        }));
        EXPECT_EQ(since(infos(), infos_before), c.infos);
        EXPECT_EQ(since(warnings(), warnings_before), c.warnings);
        // A failed restore leaves the flags for the next start to try again.
        EXPECT_EQ(flag_cloud(), c.cloud_flag);
        EXPECT_EQ(flag_local(), c.local_flag);

        // The mode differs from case to case, and the stop that does not match does nothing. Lines
        // logged here fall before the next case's starting point.
        stop_cloud();
        stop_local();
    }
}

// Starts a start operation as the window does (a task of its own) and hands back its outcome.
template <class T>
std::future<T> started(runtime::Runtime& rt, runtime::Task<T> task) {
    // The future lets a test act while the operation is still waiting, which run() cannot do. Each
    // call gets a strand of its own, so two operations can be under way at once.
    return boost::asio::co_spawn(vantora::runtime::own_strand(rt.executor()), std::move(task),
                                 boost::asio::use_future);
}

// What the window could do while an account request is under way, each decided in order
// against the CloudRequesting mode.
TEST_F(FtpServiceTest, StartsWhileTheAccountRequestRunsAreDecidedInOrder) {
    make_service();
    // The delay of one second keeps the request open while the refusals and the second start below
    // are tried.
    peer.set_behaviour(
        {{"account", {{"status", 200}, {"body", "cloud-user:::cloud-pass"}, {"delay", 1}}}});
    auto cloud = started(rt, service->start_cloud_ftp());
    // Waits until the request has really begun; otherwise the calls below could be decided against
    // Idle.
    ASSERT_TRUE(
        test::eventually([&] { return service->mode().kind() == FtpMode::Kind::CloudRequesting; }));

    // "FTP 서비스 시작" meanwhile: refused, nothing started or recorded.
    EXPECT_EQ(run(service->start_local_ftp()).error(), ServiceError::running("CloudFTP"));
    EXPECT_EQ(run(service->start_cloud_polling()).error(), ServiceError::no_cloud_account());
    // A second CloudFTP start (the restore and the window at once) shares the one request.
    auto second = started(rt, service->start_cloud_ftp());

    ASSERT_EQ(cloud.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(*cloud.get(), k_account);
    EXPECT_EQ(*second.get(), k_account);
    // Both callers got the account, but the peer was asked once: the second start waited for the
    // first one's answer.
    EXPECT_EQ(account_requests(), 1U);
    EXPECT_EQ(service->mode(), FtpMode::cloud_ready(k_account));
    EXPECT_EQ(local.started, 0);
    EXPECT_FALSE(flag_local());

    // Stopping CloudFTP leaves nothing that the next start of the agent would bring back.
    stop_cloud();
    EXPECT_EQ(service->mode(), FtpMode::idle());
    EXPECT_FALSE(flag_local());
    EXPECT_FALSE(flag_cloud());
}

TEST_F(FtpServiceTest, StopDuringTheAccountRequestAbandonsIt) {
    make_service();
    peer.set_behaviour(
        {{"account", {{"status", 200}, {"body", "cloud-user:::cloud-pass"}, {"delay", 30}}}});
    // Started first so that the cloud start has a local server to stop. This is also the first of
    // the two local starts counted at the end.
    ASSERT_TRUE(run(service->start_local_ftp()).has_value());
    auto cloud = started(rt, service->start_cloud_ftp());
    ASSERT_TRUE(
        test::eventually([&] { return service->mode().kind() == FtpMode::Kind::CloudRequesting; }));
    EXPECT_FALSE(flag_local());  // local FTP was stopped before the request went out

    stop_cloud();
    EXPECT_EQ(service->mode(), FtpMode::idle());
    ASSERT_EQ(cloud.wait_for(5s), std::future_status::ready);  // not the peer's 30 s
    // The waiting caller is told that its start was cancelled; it gets neither an account nor an
    // account failure.
    EXPECT_EQ(cloud.get().error(), ServiceError::cancelled());
    // An abandoned request must not leave account details in the settings.
    EXPECT_NE(config->read([](const auto& c) { return c.cloud_ftp_info.username; }), "cloud-user");
    EXPECT_EQ(infos().back(), "CloudFTP 정지");

    // The way is free again: local FTP starts, and the abandoned answer changes nothing.
    ASSERT_TRUE(run(service->start_local_ftp()).has_value());
    EXPECT_EQ(service->mode(), FtpMode::local_ftp());
    EXPECT_TRUE(flag_local());
    EXPECT_FALSE(flag_cloud());
    // Two starts, one before and one after the cloud attempt, with only the later task still
    // running.
    ASSERT_TRUE(test::eventually([&] { return local.started == 2 && local.running() == 1; }));
}

// Operations issued back to back without waiting take effect in the order they were issued.
TEST_F(FtpServiceTest, BackToBackOperationsTakeEffectInOrder) {
    make_service();
    account_answers(200, "cloud-user:::cloud-pass");
    ASSERT_TRUE(run(service->start_cloud_ftp()).has_value());
    ASSERT_TRUE(run(service->start_cloud_polling()).has_value());

    // Returns before the stop has taken effect. The local start after it would be refused with
    // CloudFTP still polling, so its success shows that the stop ran first.
    service->stop_cloud_ftp();                                 // queued first
    ASSERT_TRUE(run(service->start_local_ftp()).has_value());  // then this
    EXPECT_EQ(service->mode(), FtpMode::local_ftp());
    EXPECT_FALSE(flag_cloud());
    EXPECT_TRUE(flag_local());

    service->stop_local_ftp();
    service->stop_local_ftp();  // the second finds Idle: nothing
    // Queued behind both stops, so once it returns they have taken effect and no settled() is
    // needed.
    auto cloud = run(service->start_cloud_ftp());
    ASSERT_TRUE(cloud.has_value());
    EXPECT_EQ(service->mode(), FtpMode::cloud_ready(k_account));
    EXPECT_FALSE(flag_local());
    EXPECT_TRUE(test::eventually([&] { return local.running() == 0 && poller.running() == 0; }));
    // One line for two stops, and the cloud start adds none because it found local FTP already
    // stopped.
    EXPECT_EQ(capture.count("로컬 FTP 서버 정지 (enabled=false 저장)"), 1U);
}

// The whole road with the real poller: restore asks for an account, starts polling, the poller
// downloads what the service lists, and stopping CloudFTP ends the poller.
TEST_F(FtpServiceTest, RestoredCloudFtpDownloadsUntilStopped) {
    // Built by hand because make_service() would put the probes in place of the real receivers.
    config::Config c;
    c.unique_guid = "9e3c1f7a-2d4b-4e6f-8a1c-3b5d7f9e1a2c";
    c.cloud_ftp.enabled = true;
    // The test does not create "Scan"; the file can only be read from it later if the download
    // made the folder.
    c.cloud_ftp_info.path = (save.path() / "Scan").string();
    config = std::make_shared<config::SharedConfig>(c, nullptr);
    ReceiverTasks tasks = ReceiverTasks::real();
    // The 200 ms interval keeps the wait for the first download short.
    tasks.cloud_poller = [site = site()](runtime::StopReceiver stop,
                                         std::shared_ptr<config::SharedConfig> cfg) {
        return ftp::run_cloud_poller(std::move(stop), std::move(cfg), site, 200ms);
    };
    tasks.request_account = [site = site()](std::shared_ptr<config::SharedConfig> cfg) {
        return ftp::request_cloud_account(std::move(cfg), site);
    };
    service = std::make_shared<FtpService>(config, rt.executor(), std::move(tasks));
    peer.put_file("scan01.pdf", "scanned pages");

    // Not awaited, so the mode has to be polled until the restore has passed through the account
    // request to polling.
    runtime::spawn(rt.executor(), run_restore(service), "restore");  // as start-up does
    ASSERT_TRUE(
        test::eventually([&] { return service->mode().kind() == FtpMode::Kind::CloudPolling; }));
    // No answer was set for this test, so these are the peer's default user name and password.
    EXPECT_EQ(service->mode(), FtpMode::cloud_polling({k_ftp_host, "user", "password"}));
    ASSERT_TRUE(
        test::eventually([&] { return capture.count("CloudFTP: 1 개 파일 다운로드 완료") == 1; }));
    EXPECT_EQ(test::read_file(save.path() / "Scan" / "scan01.pdf"), "scanned pages");

    stop_cloud();
    // The limit of 2 s requires the poller to react to the signal promptly.
    EXPECT_TRUE(
        test::eventually([&] { return capture.count("CloudFTP 폴러 중단 신호 수신") == 1; }, 2s));
}

// The first line a TCP client gets from 127.0.0.1:port, or "" when the connection is refused.
std::string greeting(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) {
        return {};
    }
    boost::asio::streambuf buffer;
    // Also ends with an error when the server closes before a full line has come, so "" means that
    // no greeting was received.
    boost::asio::read_until(socket, buffer, "\r\n", ec);
    if (ec) {
        return {};
    }
    std::istream in(&buffer);
    std::string line;
    // getline drops only the "\n", so the result still ends in "\r": "220 x\r\n" gives "220 x\r".
    // Callers search for text or test for empty and do not compare whole lines.
    std::getline(in, line);
    return line;
}

// Restoring local mode starts the real FTP server task; stopping it closes the listener.
TEST_F(FtpServiceTest, RestoredLocalFtpServesUntilStopped) {
    const auto port = test::free_port();
    config::Config c;
    c.unique_guid = "9e3c1f7a-2d4b-4e6f-8a1c-3b5d7f9e1a2c";
    c.ftp_server.enabled = true;
    c.ftp_server.port = port;
    c.ftp_info.path = (save.path() / "Local").string();
    config = std::make_shared<config::SharedConfig>(c, nullptr);
    ReceiverTasks tasks = ReceiverTasks::real();
    // Replaces only the server task of the real set, so that the listener is bound to loopback and
    // not reachable from outside the machine.
    tasks.local_ftp_server = [](runtime::StopReceiver stop,
                                std::shared_ptr<config::SharedConfig> cfg) {
        ftp::LocalServerOptions options;
        options.bind_host = "127.0.0.1";
        return ftp::run_local_ftp_server(std::move(stop), std::move(cfg), options);
    };
    service = std::make_shared<FtpService>(config, rt.executor(), std::move(tasks));

    run(service->restore_previous_mode());
    EXPECT_EQ(service->mode(), FtpMode::local_ftp());
    std::string line;
    // The server may need a moment before it answers. The assignment inside the condition keeps
    // the last greeting for the check below.
    ASSERT_TRUE(test::eventually([&] { return !(line = greeting(port)).empty(); }));
    EXPECT_NE(line.find("Vantora Agent FTP"), std::string::npos) << line;

    stop_local();
    // An empty greeting now means that the port no longer answers, so the stop closed the listener
    // and did not merely change the mode.
    EXPECT_TRUE(test::eventually([&] { return greeting(port).empty(); }));
    EXPECT_EQ(account_requests(), 0U);
}

// A start on a port already taken (or with a folder that cannot be made) reports the failure:
// the mode stays Idle, nothing is saved, and the reason reaches the caller and the ERROR line.
TEST_F(FtpServiceTest, LocalStartThatCannotListenFailsAndStaysIdle) {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor stays open to the end of the test,
    // so that port is taken in both cases.
    boost::asio::ip::tcp::acceptor taken(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const auto port = taken.local_endpoint().port();
    struct Case {
        std::string path;
        std::string message;
    };
    test::write_file(save.path() / "file", "not a folder");
    // The second case has the taken port as well but expects the folder message, so the folder has
    // to be dealt with before the port. Its text is only a beginning, which is why the check below
    // uses starts_with.
    const std::vector<Case> cases = {
        {(save.path() / "Local").string(),
         fmt::format("로컬 FTP 서버를 열 수 없습니다: 포트 {}이(가) 이미 사용 중입니다", port)},
        {(save.path() / "file" / "Local").string(), "로컬 FTP 서버를 열 수 없습니다: 저장 폴더를"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        config::Config cfg;
        cfg.unique_guid = "9e3c1f7a-2d4b-4e6f-8a1c-3b5d7f9e1a2c";
        cfg.ftp_server.port = port;
        cfg.ftp_info.path = c.path;
        config = std::make_shared<config::SharedConfig>(cfg, nullptr);
        // The real server has to try to listen here; a probe would start without touching the port
        // or the folder.
        service = std::make_shared<FtpService>(config, rt.executor(), test::loopback_receivers());
        const auto errors_before = capture.messages(k_target, log::Level::error).size();

        const auto started = run(service->start_local_ftp());
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().kind(), ServiceError::Kind::LocalServerFailure);
        EXPECT_TRUE(started.error().message().starts_with(c.message)) << started.error().message();
        EXPECT_EQ(service->mode(), FtpMode::idle());
        EXPECT_FALSE(flag_local());
        // Looks only at what this case logged: a failed start must give one ERROR line, neither
        // none nor a repeat.
        const auto errors = since(capture.messages(k_target, log::Level::error), errors_before);
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_EQ(errors[0], "로컬 FTP 서버 시작 실패: " + started.error().text());
    }
    // No INFO line in either case, so a start that failed is not announced as started or saved.
    EXPECT_TRUE(infos().empty());
}

}  // namespace
}  // namespace vantora::service
