#include "ftp/cloud_poller.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cloud_peer.hpp"
#include "config/config.hpp"
#include "log/log.hpp"
#include "network/interfaces.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "support.hpp"

namespace vantora::ftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto k_guid = "5d1c1e0a-7f3b-4c2a-8e9d-2b4f6a8c0e1d";
constexpr std::string_view k_poller = "VantoraHelper::ftp::cloud_poller";

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// One poller task on the runtime; stopped (and waited for) at the latest when destroyed.
class PollerRun {
  public:
    PollerRun(runtime::Runtime& rt, std::shared_ptr<config::SharedConfig> config, CloudSite site,
              runtime::Clock::duration period,
              std::shared_ptr<ReceptionStatus> reception = nullptr) {
        auto [sender, receiver] = runtime::make_stop_signal(rt.executor());
        m_sender.emplace(std::move(sender));
        m_done = boost::asio::co_spawn(
            vantora::runtime::own_strand(rt.executor()),
            run_cloud_poller(std::move(receiver), std::move(config), std::move(site), period,
                             k_cloud_download_limit, std::move(reception)),
            boost::asio::use_future);
    }
    ~PollerRun() {
        m_sender.reset();
        m_done.wait_for(10s);
    }
    /// Fires the stop signal (or drops its sender); true when the task ended within `limit`.
    bool stop(std::chrono::milliseconds limit, bool drop_sender = false) {
        if (drop_sender) {
            m_sender.reset();
        } else {
            m_sender->fire();
        }
        return ended(limit);
    }
    bool ended(std::chrono::milliseconds limit) {
        return m_done.wait_for(limit) == std::future_status::ready;
    }

  private:
    std::optional<runtime::StopSender> m_sender;
    std::future<void> m_done;
};

class CloudPollerTest : public ::testing::Test {
  protected:
    std::shared_ptr<config::SharedConfig> make_config(const std::string& path) {
        config::Config c;
        c.unique_guid = k_guid;
        c.cloud_ftp_info.path = path;
        return std::make_shared<config::SharedConfig>(c, nullptr);
    }
    std::unique_ptr<PollerRun> start(runtime::Clock::duration period = k_cloud_poll_period) {
        return std::make_unique<PollerRun>(rt, make_config(save_folder.string()),
                                           CloudSite::at(peer.base_url(), "ftp.cloud.test"), period,
                                           reception);
    }
    bool logged(const std::string& message, std::size_t times = 1) {
        return test::eventually([&] { return capture.count(message) >= times; });
    }
    bool list_requests(std::size_t n) {
        return test::eventually([&] { return peer.requests("/getFileList").size() >= n; });
    }
    std::vector<std::string> requested_files() {
        std::vector<std::string> names;
        for (const auto& r : peer.requests("/getFile")) {
            names.push_back(r.field("filename"));
        }
        return names;
    }

    log::ScopedCapture capture;
    std::shared_ptr<ReceptionStatus> reception = std::make_shared<ReceptionStatus>();
    runtime::Runtime rt{2};
    test::CloudPeer peer;
    test::TempDir temp;
    fs::path save_folder = temp.path() / "Scan" / "Cloud";
};

TEST_F(CloudPollerTest, DownloadsEveryListedFileUnderASafeLocalName) {
    peer.set_behaviour({{"list", {{"body", " a.pdf ::: a.jpg :::dir/sub\\name.txt:::..:::"}}},
                        {"files",
                         {{"a.pdf", {{"body", "%PDF-1.4 scan"}}},
                          {"a.jpg", {{"body", "JFIF image"}}},
                          {"dir/sub\\name.txt", {{"body", "plain text"}}},
                          {"..", {{"body", "dots"}}}}}});
    const auto before = std::time(nullptr);
    auto poller = start();
    ASSERT_TRUE(logged("CloudFTP: 4 개 파일 다운로드 완료"));
    const auto after = std::time(nullptr);
    ASSERT_TRUE(poller->stop(5s));

    // The guid obtains the account and every scan: the log shows only its start.
    EXPECT_EQ(capture.count("CloudFTP 폴러 시작 — guid=5d1c1e0a… save=" + save_folder.string()),
              1U);
    for (const auto& event : capture.events()) {
        EXPECT_EQ(event.message.find(k_guid), std::string::npos) << event.message;
    }
    EXPECT_EQ(capture.count("CloudFTP 서버 응답: 4 개 항목"), 1U);
    EXPECT_EQ(test::read_file(save_folder / "a.pdf"), "%PDF-1.4 scan");
    EXPECT_EQ(test::read_file(save_folder / "a.jpg"), "JFIF image");
    EXPECT_EQ(test::read_file(save_folder / "dirsubname.txt"), "plain text");
    EXPECT_EQ(capture.count("CloudFTP 저장: " + (save_folder / "a.pdf").string() + " (13 bytes)"),
              1U);

    // ".." becomes file_<unix seconds>.bin; nothing else (no temporary file) is left behind.
    auto names = names_in(save_folder);
    EXPECT_EQ(names.erase("a.pdf") + names.erase("a.jpg") + names.erase("dirsubname.txt"), 3U);
    ASSERT_EQ(names.size(), 1U);
    const auto dots = *names.begin();
    ASSERT_TRUE(dots.starts_with("file_") && dots.ends_with(".bin")) << dots;
    const auto seconds = std::stoll(dots.substr(5, dots.size() - 9));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(test::read_file(save_folder / dots), "dots");

    // The service is asked for the listed names, not the local ones.
    EXPECT_EQ(requested_files(),
              (std::vector<std::string>{"a.pdf", "a.jpg", "dir/sub\\name.txt", ".."}));
    const auto list = peer.requests("/getFileList");
    ASSERT_FALSE(list.empty());
    const decltype(list[0].form) identity = {{"guid", k_guid}, {"lip", network::local_ipv4_text()}};
    EXPECT_EQ(list[0].form, identity);
    EXPECT_EQ(list[0].headers.value("cache-control", ""), "no-cache, no-store");
}

TEST_F(CloudPollerTest, PresentFilesAreSkippedWithoutARequestEveryCycle) {
    fs::create_directories(save_folder);
    test::write_file(save_folder / "old.pdf", "mine");
    peer.put_file("old.pdf", "theirs");
    peer.put_file("new.pdf", "new scan");
    auto poller = start(200ms);
    ASSERT_TRUE(list_requests(3));  // two whole cycles
    ASSERT_TRUE(poller->stop(5s));

    EXPECT_EQ(requested_files(), std::vector<std::string>{"new.pdf"});
    EXPECT_EQ(test::read_file(save_folder / "old.pdf"), "mine");
    EXPECT_EQ(test::read_file(save_folder / "new.pdf"), "new scan");
    EXPECT_GE(capture.count("이미 존재, 스킵: " + (save_folder / "old.pdf").string()), 2U);
}

TEST_F(CloudPollerTest, TemporaryNamesNeverTouchOtherFiles) {
    // "a.part" was listed and received earlier; a.pdf and a.jpg would both use it as their
    // temporary name, and a listed "x.part" is its own temporary name.
    fs::create_directories(save_folder);
    test::write_file(save_folder / "a.part", "received earlier");
    peer.set_behaviour({{"list", {{"body", "a.pdf:::a.jpg:::x.part"}}},
                        {"files",
                         {{"a.pdf", {{"body", "pdf bytes"}}},
                          {"a.jpg", {{"body", "jpg bytes"}}},
                          {"x.part", {{"body", "x bytes"}}}}}});
    auto poller = start();
    ASSERT_TRUE(logged("CloudFTP: 3 개 파일 다운로드 완료"));
    ASSERT_TRUE(poller->stop(5s));

    EXPECT_EQ(test::read_file(save_folder / "a.part"), "received earlier");
    EXPECT_EQ(test::read_file(save_folder / "a.pdf"), "pdf bytes");
    EXPECT_EQ(test::read_file(save_folder / "a.jpg"), "jpg bytes");
    EXPECT_EQ(test::read_file(save_folder / "x.part"), "x bytes");
    EXPECT_EQ(names_in(save_folder), (std::set<std::string>{"a.part", "a.pdf", "a.jpg", "x.part"}));
}

// A write that fails half-way (here: the file-size limit) must leave neither a partial file at
// the final path, which later cycles would skip as present, nor a stray temporary file.
TEST_F(CloudPollerTest, FailedWriteLeavesNothingAndIsRetried) {
    const std::string big(20000, 'z');
    peer.set_behaviour({{"list", {{"body", "x.part:::scan.pdf"}}},
                        {"files", {{"x.part", {{"body", big}}}, {"scan.pdf", {{"body", big}}}}}});
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    auto poller = start(1s);
    const bool failed = logged("파일 [x.part] 다운로드 실패: File too large") &&
                        logged("파일 [scan.pdf] 다운로드 실패: File too large");
    const auto left = names_in(save_folder);
    ::setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previous_handler);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(left.empty()) << *left.begin();

    ASSERT_TRUE(logged("CloudFTP: 2 개 파일 다운로드 완료"));
    ASSERT_TRUE(poller->stop(5s));
    EXPECT_EQ(test::read_file(save_folder / "x.part"), big);
    EXPECT_EQ(test::read_file(save_folder / "scan.pdf"), big);
    EXPECT_EQ(names_in(save_folder), (std::set<std::string>{"x.part", "scan.pdf"}));
}

TEST_F(CloudPollerTest, EmptyBodyIsNotSavedAndIsRetriedNextCycle) {
    peer.set_behaviour({{"list", {{"body", "e.pdf"}}}, {"files", {{"e.pdf", {{"body", ""}}}}}});
    auto poller = start(300ms);
    ASSERT_TRUE(logged("파일 [e.pdf] 다운로드 실패: 응답 본문이 비어있음"));
    EXPECT_TRUE(names_in(save_folder).empty());

    peer.set_behaviour({{"list", {{"body", "e.pdf"}}}, {"files", {{"e.pdf", {{"body", "late"}}}}}});
    ASSERT_TRUE(logged("CloudFTP: 1 개 파일 다운로드 완료"));
    ASSERT_TRUE(poller->stop(5s));
    EXPECT_EQ(test::read_file(save_folder / "e.pdf"), "late");
    EXPECT_GE(requested_files().size(), 2U);
    EXPECT_EQ(names_in(save_folder), std::set<std::string>{"e.pdf"});
}

TEST_F(CloudPollerTest, FailedRequestsAreLoggedWithStatusTexts) {
    peer.set_behaviour({{"list", {{"status", 404}, {"body", ""}}}});
    auto poller = start(200ms);
    ASSERT_TRUE(logged("CloudFTP 폴 실패: getFileList HTTP 404 Not Found"));
    EXPECT_TRUE(capture.messages(k_poller, log::Level::debug).size() >= 1);

    peer.set_behaviour(
        {{"list", {{"body", "gone.pdf:::ok.pdf"}}},
         {"files",
          {{"gone.pdf", {{"status", 404}, {"body", ""}}}, {"ok.pdf", {{"body", "fine"}}}}}});
    ASSERT_TRUE(logged("파일 [gone.pdf] 다운로드 실패: getFile HTTP 404 Not Found"));
    ASSERT_TRUE(logged("CloudFTP: 1 개 파일 다운로드 완료"));  // one failure never stops the rest
    ASSERT_TRUE(poller->stop(5s));
    EXPECT_EQ(names_in(save_folder), std::set<std::string>{"ok.pdf"});

    // What --status shows of it.
    const auto cloud = reception->snapshot().cloud;
    EXPECT_FALSE(cloud.running);
    EXPECT_EQ(cloud.downloaded, 1U);
    EXPECT_TRUE(cloud.last_poll_ok);
    EXPECT_EQ(cloud.last_poll, "파일 2개 대기");
    EXPECT_EQ(cloud.last_error, "gone.pdf: getFile HTTP 404 Not Found");
    EXPECT_TRUE(cloud.last_poll_at && cloud.last_error_at);
}

TEST_F(CloudPollerTest, StopDuringASlowDownloadAbortsItAndLeavesNoFinalFile) {
    peer.set_behaviour(
        {{"list", {{"body", "slow.pdf"}}},
         {"files", {{"slow.pdf", {{"body", std::string(200000, 's')}, {"stall", 30}}}}}});
    auto poller = start();
    ASSERT_TRUE(test::eventually([&] { return !requested_files().empty(); }));
    std::this_thread::sleep_for(300ms);  // the body is now half-way
    EXPECT_TRUE(poller->stop(1s));
    EXPECT_EQ(capture.messages("VantoraHelper::service", log::Level::info),
              std::vector<std::string>{"CloudFTP 폴러 중단 신호 수신"});
    EXPECT_TRUE(names_in(save_folder).empty());
}

TEST_F(CloudPollerTest, DroppedSenderStopsTheWaitBetweenCycles) {
    auto poller = start(60s);
    ASSERT_TRUE(list_requests(1));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(poller->stop(1s, /*drop_sender=*/true));
    EXPECT_EQ(capture.count("CloudFTP 폴러 중단 신호 수신"), 1U);
    EXPECT_EQ(peer.requests().size(), 1U);
}

TEST_F(CloudPollerTest, SaveFolderThatCannotBeCreatedEndsTheTask) {
    test::write_file(temp.path() / "plain", "a file, not a folder");
    const auto folder = temp.path() / "plain" / "Scan";
    PollerRun poller(rt, make_config(folder.string()), CloudSite::at(peer.base_url(), "h"), 100ms);
    ASSERT_TRUE(poller.ended(5s));
    const auto warnings = capture.messages(k_poller, log::Level::warn);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(
        warnings[0].starts_with("CloudFTP 저장 디렉토리 생성 실패 (" + folder.string() + "): "))
        << warnings[0];
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(CloudPollerTest, TildeFolderIsUnderTheHomeFolder) {
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", temp.path().c_str(), 1);
    peer.put_file("t.pdf", "tilde");
    {
        PollerRun poller(rt, make_config("~/Scans"), CloudSite::at(peer.base_url(), "h"), 10s);
        ASSERT_TRUE(logged("CloudFTP: 1 개 파일 다운로드 완료"));
        ASSERT_TRUE(poller.stop(5s));
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(test::read_file(temp.path() / "Scans" / "t.pdf"), "tilde");
}

TEST(LocalFileNameTest, SeparatorsAndDotNamesAreReplaced) {
    EXPECT_EQ(local_file_name("a/b\\c.pdf", 1), "abc.pdf");
    EXPECT_EQ(local_file_name(std::string("x\0y.pdf", 7), 1), "xy.pdf");
    EXPECT_EQ(local_file_name("..", 1700000000), "file_1700000000.bin");
    EXPECT_EQ(local_file_name("/./", 5), "file_5.bin");
    EXPECT_EQ(local_file_name("/", 5), "file_5.bin");
    EXPECT_EQ(local_file_name("...", 5), "...");
    EXPECT_EQ(local_file_name("스캔 01.pdf", 5), "스캔 01.pdf");
}

}  // namespace
}  // namespace vantora::ftp
