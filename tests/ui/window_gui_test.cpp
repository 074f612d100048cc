// The background picture and the mini browser in the real window (the window probe), on the X
// server and session bus that run_window_tests.sh starts; pages come from a loopback server.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "https_peer.hpp"
#include "support.hpp"
#include "window_run.hpp"
#include "x11_windows.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string k_browser_title = "고장·소모품 신청";

using X11 = vantora::test::X11Windows;
using vantora::test::count_of;
using vantora::test::run_capture;

/// The window probe as these tests run it: 15 s for each log line it waits for, and the window
/// counts as shown when exactly one carries the agent's title.
class ProbeRun : public WindowRun {
  public:
    explicit ProbeRun(Env env = {})
        : WindowRun({.env = std::move(env), .log_limit = 15s, .shown = Shown::one_titled}) {}
};

class WindowGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("VANTORA_WINDOW_PROBE"), nullptr) << "VANTORA_WINDOW_PROBE not set";
        ASSERT_NE(m_x.display(), nullptr) << "no X server (run through run_window_tests.sh)";
    }
    X11 m_x;
};

std::size_t requests_to(const HttpsPeer& peer, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : peer.requests()) {
        n += r.path == path;
    }
    return n;
}

/// The mini browser windows shown by the probe's browser process.
std::vector<Window> browsers_shown(X11& x, int probe) {
    std::vector<Window> shown;
    for (int child : child_processes(probe)) {
        auto of_child = x.shown(child, k_browser_title);
        shown.insert(shown.end(), of_child.begin(), of_child.end());
    }
    return shown;
}

bool maps_library(int pid, const std::string& name) {
    return read_file("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

TEST_F(WindowGuiTest, EachMiniBrowserCallOpensAWindowInOneBrowserProcessThatEndsWithTheLast) {
    HttpsPeer peer(/*plain=*/true);
    peer.set_route("/start_chat",
                   {.body = "<html><head><title>chat</title></head><body>상담</body></html>",
                    .content_type = "text/html; charset=utf-8"});
    ProbeRun run;
    Window main = run.started(m_x);
    ASSERT_NE(main, None);

    run.send("browser " + peer.url("/start_chat"));
    run.send("browser " + peer.url("/start_chat"));
    std::vector<Window> browsers;
    ASSERT_TRUE(
        eventually([&] { return (browsers = browsers_shown(m_x, run.pid())).size() == 2; }, 30s))
        << run.log();
    // One browser process holds both; WebKit never comes into the agent.
    auto children = child_processes(run.pid());
    ASSERT_EQ(children.size(), 1u);
    const int browser_process = children.front();
    EXPECT_TRUE(maps_library(browser_process, "libwebkit2gtk"));
    EXPECT_FALSE(maps_library(run.pid(), "libwebkit2gtk"));
    EXPECT_FALSE(maps_library(run.pid(), "libjavascriptcoregtk"));
    // Both load the page, each on its own.
    EXPECT_TRUE(eventually([&] { return requests_to(peer, "/start_chat") >= 2; }, 60s))
        << run.log();
    for (Window w : browsers) {
        auto g = m_x.geometry(w);
        ASSERT_TRUE(g);
        auto [x, y, width, height] = *g;
        EXPECT_EQ(width, 480);
        EXPECT_EQ(height, 720);
        // Centred on the 1024x768 screen.
        EXPECT_NEAR(x, (1024 - 480) / 2, 2);
        EXPECT_NEAR(y, (768 - 720) / 2, 2);
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(m_x.display(), w, &hints, &supplied) && (hints.flags & PMaxSize)) {
            EXPECT_GT(hints.max_width, 480) << "resizable";
        }
    }

    m_x.request_close(browsers[0]);
    ASSERT_TRUE(eventually([&] { return browsers_shown(m_x, run.pid()).size() == 1; }, 10s))
        << run.log();
    // The main window and the agent carry on: still shown, still drawing.
    EXPECT_TRUE(m_x.viewable(main));
    EXPECT_TRUE(run.process().running());
    auto drawn = count_of(run.log(), "drew=1");
    EXPECT_TRUE(run.wait_for_log("drew=1", 5s, drawn + 1)) << run.log();
    EXPECT_EQ(m_x.shown(run.pid(), "Vantora Helper"), std::vector<Window>{main});

    // The last window closed ends the browser process, and the agent reaps it.
    m_x.request_close(browsers[1]);
    EXPECT_TRUE(eventually([&] { return child_processes(run.pid()).empty(); }, 10s)) << run.log();
    EXPECT_TRUE(m_x.viewable(main));

    // Opening again starts a new process; quitting the agent closes its window and ends it.
    run.send("browser " + peer.url("/start_chat"));
    ASSERT_TRUE(eventually([&] { return browsers_shown(m_x, run.pid()).size() == 1; }, 30s))
        << run.log();
    children = child_processes(run.pid());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_NE(children.front(), browser_process);
    EXPECT_EQ(count_of(run.log(), "VantoraHelper::ui::webview"), 0u) << run.log();
    run.quit();
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(children.front()))) << "reaped";
}

/// True once `pid` has ended (gone, or a zombie waiting for whoever adopted it).
bool ended(int pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto after_name = stat.rfind(')');
    return stat.empty() || (after_name != std::string::npos && stat.size() > after_name + 2 &&
                            stat[after_name + 2] == 'Z');
}

TEST_F(WindowGuiTest, TheBrowserProcessEndsWithAKilledAgent) {
    ProbeRun run;
    run.started(m_x);
    run.send("browser http://127.0.0.1:9/start_chat");
    ASSERT_TRUE(eventually([&] { return browsers_shown(m_x, run.pid()).size() == 1; }, 30s))
        << run.log();
    auto children = child_processes(run.pid());
    ASSERT_EQ(children.size(), 1u);
    run.process().signal(SIGKILL);
    run.process().wait(5s);
    EXPECT_TRUE(eventually([&] { return ended(children.front()); }, 5s));
}

TEST_F(WindowGuiTest, AnAddressTheSystemRejectsIsLoggedAndOpensNothing) {
    ProbeRun run;
    run.started(m_x);
    run.send("browser not-a-url");
    run.send("browser http://\xff\xfe/start_chat");
    EXPECT_TRUE(run.wait_for_log("WARN VantoraHelper::ui::webview: 미니 브라우저: 잘못된 URL 형식"))
        << run.log();
    EXPECT_TRUE(
        run.wait_for_log("WARN VantoraHelper::ui::webview: 미니 브라우저: URL 문자열 변환 실패"))
        << run.log();
    EXPECT_TRUE(child_processes(run.pid()).empty()) << "checked before any process starts";
    EXPECT_TRUE(run.process().running());
    run.quit();
}

TEST_F(WindowGuiTest, ABrowserProgramThatCannotStartOrEndsAtOnceIsLoggedOnce) {
    const char* programs[] = {"/nonexistent/vantora-browser", "/bin/true"};
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        ProbeRun run(std::map<std::string, std::string>{{"VANTORA_BROWSER_HELPER", program}});
        run.started(m_x);
        run.send("browser http://127.0.0.1:9/start_chat");
        const std::string failure =
            "WARN VantoraHelper::ui::webview: 미니 브라우저: 브라우저 프로세스 시작 실패";
        EXPECT_TRUE(run.wait_for_log(failure)) << run.log();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(count_of(run.log(), failure), 1u) << "tried again once, reported once";
        EXPECT_TRUE(eventually([&] { return child_processes(run.pid()).empty(); })) << "reaped";
        EXPECT_TRUE(run.process().running());
        run.quit();
    }
}

void append_to(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

/// "r,g,b" of one pixel of a screenshot.
std::string pixel(const fs::path& shot, int x, int y) {
    auto p = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    return run_capture("convert '" + shot.string() + "' -format '%[fx:int(255*" + p +
                       ".r+0.5)],%[fx:int(255*" + p + ".g+0.5)],%[fx:int(255*" + p +
                       ".b+0.5)]' info:");
}

TEST_F(WindowGuiTest, ADownloadedPictureOfAnotherAspectIsDrawnCentredOnWhite) {
    trust_test_ca();
    HttpsPeer peer;
    // 200x100, pure red: scaled by min(398/200, 485/100) = 1.99 to 398x199, 143 points from the
    // top.
    std::vector<std::uint8_t> rgba(200 * 100 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 255;
        rgba[i + 3] = 255;
    }
    std::string png;
    stbi_write_png_to_func(append_to, &png, 200, 100, 4, rgba.data(), 200 * 4);
    peer.set_routes("/bg.png", {{.status = 404, .body = "no", .content_type = "text/plain"},
                                {.status = 200, .body = png, .content_type = "image/png"}});
    const auto url = peer.url("/bg.png");
    ProbeRun run({{"VANTORA_PROBE_BACKGROUND_URL", url},
                  {"VANTORA_PROBE_BACKGROUND_RETRY_MS", "300"},
                  {"SSL_CERT_FILE", HttpsPeer::ca_file().string()}});
    Window main = run.started(m_x);
    ASSERT_NE(main, None);
    ASSERT_TRUE(run.wait_for_log("배경 이미지 텍스처 업데이트")) << run.log();
    auto log = run.log();
    EXPECT_NE(log.find("DEBUG VantoraHelper::ui::background: 배경 다운로드 실패 (" + url +
                       "): HTTP 404 Not Found (Content-Type: text/plain) — 60초 후 재시도"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("배경 이미지 다운로드 " + std::to_string(png.size()) + " 바이트 (" + url + ")"),
        std::string::npos);
    // A frame drawn after the texture arrived.
    auto drawn = count_of(run.log(), "drew=1");
    ASSERT_TRUE(run.wait_for_log("drew=1", 5s, drawn + 1));
    auto shot = run.dir() / "window.png";
    run_capture("import -window " + std::to_string(main) + " '" + shot.string() + "'");
    EXPECT_EQ(pixel(shot, 4, 100), "255,255,255") << "white above the picture";
    EXPECT_EQ(pixel(shot, 4, 380), "255,255,255") << "white below the picture";
    EXPECT_EQ(pixel(shot, 4, 150), "255,0,0") << "the picture's left edge";
    EXPECT_EQ(pixel(shot, 393, 335), "255,0,0") << "the picture's right edge";
    EXPECT_EQ(pixel(shot, 200, 138), "255,255,255") << "just above the picture";
    EXPECT_EQ(requests_to(peer, "/bg.png"), 2u);
    run.quit();
    untrust_test_ca();
}

}  // namespace
}  // namespace vantora::test
