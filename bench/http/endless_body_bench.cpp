// Peak memory while a server sends a body that never ends: a CloudFTP download (streamed to its
// temporary file, up to the 2 GiB download limit) and a CloudFTP file list (kept in memory, up
// to the 4 MiB text limit). Both run through the poller against a loopback HTTP(S) peer.
//
//   bench_endless_body [--tls]
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "ftp/cloud_poller.hpp"
#include "https_peer.hpp"
#include "log/log.hpp"
#include "peak_memory.hpp"
#include "runtime/stop_signal.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;

namespace {

void measure(const char* what, test::HttpsPeer& peer, const std::string& endless_path,
             const std::string& failure) {
    log::ScopedCapture capture;
    runtime::Runtime rt{2};
    test::TempDir temp;
    peer.set_route(endless_path, {.endless = true});
    peer.set_route("/getFileList", endless_path == "/getFileList" ? test::Route{.endless = true}
                                                                  : test::Route{.body = "big.bin"});
    config::Config c;
    c.unique_guid = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";
    c.cloud_ftp_info.path = (temp.path() / "save").string();
    auto config = std::make_shared<config::SharedConfig>(c, nullptr);

    const long idle = bench::status_kib("VmRSS");
    bench::reset_peak();
    const auto begin = std::chrono::steady_clock::now();
    auto [sender, receiver] = runtime::make_stop_signal(rt.executor());
    auto done = boost::asio::co_spawn(
        vantora::runtime::own_strand(rt.executor()),
        ftp::run_cloud_poller(std::move(receiver), config,
                              ftp::CloudSite::at(peer.url(""), "ftp.cloud.test"), 1h),
        boost::asio::use_future);
    const bool failed = test::eventually([&] { return capture.count(failure) > 0; }, 120s);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const long peak = bench::status_kib("VmHWM");
    sender.fire();
    done.wait_for(10s);
    std::printf("%-28s %s after %5.1f s; idle %6.1f MiB, peak %6.1f MiB (+%.1f MiB)\n", what,
                failed ? "failed at the limit" : "NO LIMIT FAILURE", seconds, bench::mib(idle),
                bench::mib(peak), bench::mib(peak - idle));
}

}  // namespace

int main(int argc, char** argv) {
    const bool tls = argc > 1 && std::strcmp(argv[1], "--tls") == 0;
    if (tls) {
        test::trust_test_ca();
    }
    test::HttpsPeer peer(!tls);
    measure("endless download (2 GiB)", peer, "/getFile",
            "파일 [big.bin] 다운로드 실패: 응답 본문 크기 2 GiB 초과");
    measure("endless file list (4 MiB)", peer, "/getFileList",
            "CloudFTP 폴 실패: 응답 본문 크기 4 MiB 초과");
    return 0;
}
