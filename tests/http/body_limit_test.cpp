// Every kind of request the agent makes, against a loopback server whose body never ends: each
// fails at its body limit with the request's usual failure report, and memory stays flat.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "equipment/server_list.hpp"
#include "ftp/cloud_account.hpp"
#include "ftp/cloud_poller.hpp"
#include "http/client.hpp"
#include "https_peer.hpp"
#include "log/log.hpp"
#include "network/public_ip.hpp"
#include "protocol/socket_link.hpp"
#include "runtime/stop_signal.hpp"
#include "support.hpp"
#include "ui/background.hpp"

namespace vantora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* k_guid = "0f8fad5b-d9cb-469f-a165-70867728950e";

class NoSink : public protocol::ReportSink {
  public:
    void send_report(protocol::Report) override {}
};

// Resident set size and its peak, in KiB, from /proc/self/status.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Sets the peak back to the current resident size (Linux: "5" to clear_refs).
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What a case leaves running until its failure has been reported (nothing for the requests that
// are awaited to the end); destroyed afterwards.
using Running = std::shared_ptr<void>;

struct Context {
    runtime::Runtime& rt;
    const test::HttpsPeer& peer;
    fs::path folder;
};

struct Case {
    const char* name;
    /// The path that answers endlessly.
    const char* path;
    /// The request through the agent's own code.
    std::function<Running(const Context&)> run;
    /// The failure as reported: a log message ({base} is the peer's "https://127.0.0.1:<port>",
    /// {port} its port).
    std::string expected;
};

std::shared_ptr<config::SharedConfig> config_with(const fs::path& folder) {
    config::Config c;
    c.unique_guid = k_guid;
    c.cloud_ftp_info.path = folder.string();
    return std::make_shared<config::SharedConfig>(c, nullptr);
}

std::string replaced(std::string text, const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
        text.replace(at, name.size(), value);
        at += value.size();
    }
    return text;
}

// A task on the runtime, stopped through its stop signal (or dropped with the runtime).
Running spawned(runtime::Runtime& rt, runtime::Task<void> task,
                std::optional<runtime::StopSender> stop = std::nullopt) {
    struct Holder {
        std::optional<runtime::StopSender> stop;
        std::future<void> done;
        ~Holder() {
            if (stop) {
                stop->fire();
                done.wait_for(10s);
            }
        }
    };
    auto holder = std::make_shared<Holder>();
    holder->stop = std::move(stop);
    holder->done = boost::asio::co_spawn(vantora::runtime::own_strand(rt.executor()),
                                         std::move(task), boost::asio::use_future);
    return holder;
}

Running poller(const Context& c, std::uint64_t download_limit) {
    auto [sender, receiver] = runtime::make_stop_signal(c.rt.executor());
    return spawned(c.rt,
                   ftp::run_cloud_poller(std::move(receiver), config_with(c.folder),
                                         ftp::CloudSite::at(c.peer.url(""), "ftp.cloud.test"), 1h,
                                         download_limit),
                   std::move(sender));
}

class BodyLimitTest : public ::testing::TestWithParam<Case> {
  protected:
    static void SetUpTestSuite() { test::trust_test_ca(); }
    static void TearDownTestSuite() { test::untrust_test_ca(); }
};

TEST_P(BodyLimitTest, EndlessBodyFailsAtItsLimitWithFlatMemory) {
    const auto& c = GetParam();
    log::ScopedCapture capture;
    runtime::Runtime rt{2};
    test::TempDir temp;
    test::HttpsPeer peer;
    peer.set_route(c.path, {.endless = true});
    if (std::string(c.path) != "/getFileList") {
        peer.set_route("/getFileList", {.body = "big.bin"});
    }
    const auto expected = replaced(replaced(c.expected, "{base}", peer.url("")), "{port}",
                                   std::to_string(peer.port()));
    const auto folder = temp.path() / "save";

    const long idle = status_kib("VmRSS");
    reset_peak();
    auto running = c.run({rt, peer, folder});
    const bool reported = test::eventually([&] { return capture.count(expected) >= 1; }, 30s);
    const long peak = status_kib("VmHWM");
    running.reset();

    EXPECT_TRUE(reported) << expected;
    EXPECT_FALSE(peer.requests().empty());
    // The largest limit kept in memory is the picture's 8 MiB; the rest is the test's own stir.
    // A sanitizer's own bookkeeping takes more, so there only the bound is checked (the figures
    // are the benchmark's, bench/http): an endless body would pass any bound within the run.
    const long bound = test::k_sanitized ? 128 * 1024 : 24 * 1024;
    EXPECT_LT(peak - idle, bound) << "peak " << peak << " KiB, idle " << idle << " KiB";
    if (fs::exists(folder)) {
        EXPECT_TRUE(fs::is_empty(folder));  // no file, not even a ".part"
    }
}

const std::string k_text_limit = "응답 본문 크기 4 MiB 초과";

INSTANTIATE_TEST_SUITE_P(
    Requests, BodyLimitTest,
    ::testing::Values(
        Case{"equipment_list", "/getEqList",
             [](const Context& c) -> Running {
                 auto options = std::make_shared<equipment::EquipmentOptions>();
                 options->equipment_list_url = c.peer.url("/getEqList");
                 return spawned(c.rt,
                                equipment::fetch_equipment_list(std::make_shared<NoSink>(),
                                                                config_with(c.folder), options));
             },
             "getEqList 조회 실패: " + k_text_limit},
        // HTTPS fails at the limit; the plain HTTP retry then fails at the TLS port.
        Case{"device_page", "/page",
             [](const Context& c) -> Running {
                 auto options = std::make_shared<equipment::EquipmentOptions>();
                 options->device_https_port = c.peer.port();
                 options->device_http_port = c.peer.port();
                 return spawned(c.rt,
                                equipment::uri_record_task(
                                    {k_guid, "127.0.0.1", std::make_shared<NoSink>(), options},
                                    "127.0.0.1", "k", "/page"));
             },
             "URI 데이터 조회 실패: {base}/page / http://127.0.0.1:{port}/page"},
        Case{"cloud_account", "/getFtpAccount",
             [](const Context& c) -> Running {
                 auto site = ftp::CloudSite::at(c.peer.url(""), "ftp.cloud.test");
                 site.account_url = c.peer.url("/getFtpAccount");
                 auto account =
                     test::run(c.rt, ftp::request_cloud_account(config_with(c.folder), site), 60s);
                 log::info("test", "{}", account ? "계정 받음" : account.error().message());
                 return nullptr;
             },
             "HTTP 오류: " + std::string(ftp::k_account_failure_text)},
        Case{"file_list", "/getFileList",
             [](const Context& c) { return poller(c, ftp::k_cloud_download_limit); },
             "CloudFTP 폴 실패: " + k_text_limit},
        // Streamed to disk: a limit far above the memory bound still keeps memory flat.
        Case{"download", "/getFile",
             [](const Context& c) { return poller(c, std::uint64_t{64} << 20); },
             "파일 [big.bin] 다운로드 실패: 응답 본문 크기 64 MiB 초과"},
        Case{"public_ip", "/ip",
             [](const Context& c) -> Running {
                 auto found =
                     test::run(c.rt, network::fetch_public_ip({c.peer.url("/ip")}, 60s), 60s);
                 log::info("test", "{}", found.value_or("주소 없음"));
                 return nullptr;
             },
             "주소 없음"},
        Case{"background_picture", "/bg.png",
             [](const Context& c) {
                 auto channel = std::make_shared<ui::PictureChannel>(c.rt.executor(),
                                                                     ui::k_picture_queue_capacity);
                 return spawned(c.rt, ui::download_background(c.peer.url("/bg.png"), channel,
                                                              {.timeout = 60s, .retry_after = 1h}));
             },
             "배경 다운로드 실패 ({base}/bg.png): 응답 본문 크기 8 MiB 초과 — 60초 후 재시도"},
        Case{"report_fallback", "/set",
             [](const Context& c) -> Running {
                 auto client = http::Client::create({});
                 // No Socket.IO connection is ever made: every report takes the fallback.
                 auto link = protocol::SocketLink::create(c.rt.executor(), "ws://127.0.0.1:9/",
                                                          c.peer.url("/set"), k_guid, *client);
                 link->send_report(
                     protocol::make_report(k_guid, "127.0.0.1", "127.0.0.1", "{}", 0));
                 return link;
             },
             "HTTP 폴백 실패: " + k_text_limit}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantora
