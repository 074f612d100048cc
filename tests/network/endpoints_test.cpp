// hosts.json as it may stand in the settings folder: read when it is a small regular file,
// otherwise refused with a line that says why, and never waited on.
#include "network/endpoints.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "log/log.hpp"
#include "support.hpp"

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_target = "VantoraHelper::network::endpoints";

}  // namespace

TEST(Endpoints, HostsJsonIsReadOnlyWhenItIsASmallRegularFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // puts something at hosts.json
        std::string socketio;                       // the host the load gives
        std::vector<std::string> warnings;          // "{path}" stands for the file's path
    };
    const auto compiled = network::Endpoints::compiled().socketio;
    const std::vector<Case> cases = {
        {"none", [](const fs::path&) {}, compiled, {}},
        {"a regular file",
         [](const fs::path& path) { test::write_file(path, R"({"socketio": "127.0.0.1"})"); },
         "127.0.0.1",
         {}},
        {"a FIFO without a writer",
         [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         compiled,
         {"hosts.json 읽기 실패 (일반 파일이 아님) — 기본 호스트 사용: {path}"}},
        {"a folder",
         [](const fs::path& path) { fs::create_directories(path); },
         compiled,
         {"hosts.json 읽기 실패 (일반 파일이 아님) — 기본 호스트 사용: {path}"}},
        {"a file beyond 64 KiB",
         [](const fs::path& path) {
             test::write_file(path, R"({"socketio": "127.0.0.1"})" + std::string(64 * 1024, ' '));
         },
         compiled,
         {"hosts.json 읽기 실패 (65536 바이트 초과) — 기본 호스트 사용: {path}"}},
        {"not JSON",
         [](const fs::path& path) { test::write_file(path, "socketio=127.0.0.1"); },
         compiled,
         {"hosts.json 형식 오류 — 기본 호스트 사용: {path}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto path = folder.path() / "hosts.json";
        c.make(path);
        log::ScopedCapture capture;
        auto loading = std::async(std::launch::async,
                                  [&folder] { return network::Endpoints::load(folder.path()); });
        if (loading.wait_for(30s) != std::future_status::ready) {
            // A read left waiting for a writer is let go, so that the failure ends.
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            ADD_FAILURE() << "the load waits on " << c.name;
        }
        EXPECT_EQ(loading.get().socketio, c.socketio);
        std::vector<std::string> expected;
        for (auto line : c.warnings) {
            line.replace(line.find("{path}"), 6, path.string());
            expected.push_back(line);
        }
        EXPECT_EQ(capture.messages(k_target, log::Level::warn), expected);
    }
}
