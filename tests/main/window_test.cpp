// Drives the real window (the window probe) on the X server and session bus the test script
// starts: X requests from here, clicks through xdotool, screenshots through ImageMagick.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "status_notifier_watcher.hpp"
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

/// Output of a command run through the shell (the test's own fixed commands only).
using X11 = vantora::test::X11Windows;
using vantora::test::count_of;
using vantora::test::run_capture;

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(WindowRun::probe_binary().empty()) << "VANTORA_WINDOW_PROBE not set";
        ASSERT_NE(m_x.display(), nullptr) << "no X server (run through run_window_tests.sh)";
    }
    X11 m_x;
};

TEST_F(WindowTest, OpensWithTitleFixedSizeTrayAndKoreanFontThenQuitsFromTheMenu) {
    WindowRun run;
    Window w = run.started(m_x);
    ASSERT_NE(w, None);
    auto attributes = m_x.attributes(w);
    EXPECT_EQ(attributes.width, 398);
    EXPECT_EQ(attributes.height, 485);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(m_x.display(), w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_TRUE(hints.flags & PMaxSize);
    EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(398, 485));
    EXPECT_EQ(std::make_pair(hints.max_width, hints.max_height), std::make_pair(398, 485));
    auto log = run.log();
    EXPECT_NE(log.find("INFO VantoraHelper: 메뉴바 아이콘 생성 완료"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO VantoraHelper::app: 한글 폰트 로드 완료: "
                       "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"),
              std::string::npos)
        << log;
    // The tray's icon folder exists while it runs and is gone after quit.
    EXPECT_FALSE(fs::is_empty(run.tmp()));

    run.send("menu vantora_quit");
    EXPECT_EQ(run.process().wait(10s), 0) << run.log();
    EXPECT_TRUE(run.wait_for_log("종료", 1s));
    EXPECT_TRUE(fs::is_empty(run.tmp())) << "the tray left files behind";
}

TEST_F(WindowTest, ClosingHidesTheWindowWhileTheLoopRunsAndTheShowItemBringsItBack) {
    // A desktop that shows status items, so the show item can bring a hidden window back.
    StatusNotifierWatcher tray_host;
    ASSERT_TRUE(tray_host.owned());
    // Hidden windows give up their surface at once here (the agent waits a minute).
    WindowRun run(std::map<std::string, std::string>{{"VANTORA_PROBE_RELEASE_AFTER_MS", "0"}});
    Window w = run.started(m_x);
    ASSERT_NE(w, None);
    // Until the bus has answered, a close minimises: never hide what nothing could bring back.
    ASSERT_TRUE(run.wait_for_log("트레이 호스트 있음")) << run.log();

    struct Closer {
        const char* name;
        std::function<void(X11&, Window)> close;
    };
    const Closer closers[] = {
        {"title-bar close request", [](X11& x, Window win) { x.request_close(win); }},
        {"invisible close area",
         [](X11&, Window win) {
             // The centre of the 36x36 area at (350, 8).
             std::system(("xdotool mousemove --window " + std::to_string(win) +
                          " 368 26 click 1 mousemove 10 10")
                             .c_str());
         }},
    };
    std::size_t releases = 0;
    for (const auto& closer : closers) {
        SCOPED_TRACE(closer.name);
        closer.close(m_x, w);
        ASSERT_TRUE(eventually([&] { return !m_x.viewable(w); }, 5s)) << run.log();
        // Hidden, the native window (and its GL context) is given up...
        EXPECT_TRUE(eventually([&] { return !m_x.main_window(run.pid()); }, 5s)) << run.log();
        // ...and the loop still wakes about once a second (menu events are taken there). The
        // passes that give the surface up come at once, so the count starts after them.
        ASSERT_TRUE(run.wait_for_log("숨긴 창의 자원 해제", 5s, ++releases)) << run.log();
        std::this_thread::sleep_for(500ms);
        auto passes_before = count_of(run.log(), "PROBE pass visible=0");
        std::this_thread::sleep_for(2500ms);
        auto passes_hidden = count_of(run.log(), "PROBE pass visible=0") - passes_before;
        EXPECT_GE(passes_hidden, 2u);
        EXPECT_LE(passes_hidden, 5u) << "the hidden loop should not spin";
        EXPECT_TRUE(run.process().running());

        // Shown again: a new native window with the same class, size and fonts, drawn at once;
        // the whole Hangul block is baked again right after that first frame.
        auto shown_before = count_of(run.log(), "PROBE show-frame-ms");
        auto baked_before = count_of(run.log(), "한글 전체 글꼴 준비 완료");
        run.send("menu vantora_show");
        std::optional<Window> again;
        EXPECT_TRUE(eventually(
            [&] { return (again = m_x.main_window(run.pid())) && m_x.viewable(*again); }, 3s))
            << run.log();
        ASSERT_TRUE(again);
        EXPECT_TRUE(run.wait_for_log("PROBE show-frame-ms", 5s, shown_before + 1)) << run.log();
        auto g = m_x.geometry(*again);
        ASSERT_TRUE(g);
        EXPECT_EQ((*g)[2], 398);
        EXPECT_EQ((*g)[3], 485);
        // (xdotool's click comes in one burst with the moves around it: had it arrived during
        // the bake, the window would see the pointer only where the burst left it.)
        EXPECT_TRUE(run.wait_for_log("한글 전체 글꼴 준비 완료", 10s, baked_before + 1))
            << run.log();
        w = *again;
    }
    run.send("menu vantora_quit");
    EXPECT_EQ(run.process().wait(10s), 0) << run.log();

    // Within the minute a hidden window keeps its surface: the same window comes back.
    WindowRun kept;
    Window first = kept.started(m_x);
    ASSERT_TRUE(kept.wait_for_log("트레이 호스트 있음")) << kept.log();
    m_x.request_close(first);
    ASSERT_TRUE(eventually([&] { return !m_x.viewable(first); }, 5s)) << kept.log();
    std::this_thread::sleep_for(1500ms);
    kept.send("menu vantora_show");
    EXPECT_TRUE(eventually([&] { return m_x.viewable(first); }, 3s)) << kept.log();
    EXPECT_EQ(m_x.main_window(kept.pid()), first);
    kept.send("menu vantora_quit");
    EXPECT_EQ(kept.process().wait(10s), 0) << kept.log();
}

TEST_F(WindowTest, WithoutATrayHostClosingMinimisesInsteadOfHiding) {
    struct Desktop {
        const char* name;
        bool watcher;
    };
    // No watcher on the bus at all, and a watcher without any host (stock GNOME).
    for (const Desktop desktop :
         {Desktop{"no watcher", false}, Desktop{"watcher, no host", true}}) {
        SCOPED_TRACE(desktop.name);
        std::optional<StatusNotifierWatcher> watcher;
        if (desktop.watcher) {
            watcher.emplace(false);
            ASSERT_TRUE(watcher->owned());
        }
        WindowRun run;
        Window w = run.started(m_x);
        ASSERT_NE(w, None);
        // No window manager runs here: the minimise request itself is what can be seen.
        m_x.watch_root();
        m_x.request_close(w);
        EXPECT_TRUE(run.wait_for_log(
            "INFO VantoraHelper::app: 트레이 호스트(StatusNotifier)가 없어 창을 숨기지 않고 "
            "최소화합니다",
            5s))
            << run.log();
        EXPECT_TRUE(eventually([&] { return m_x.iconify_requested(w); }, 3s));
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(m_x.viewable(w)) << "the window must not be hidden";
        run.send("menu vantora_quit");
        EXPECT_EQ(run.process().wait(10s), 0) << run.log();
    }
}

TEST_F(WindowTest, TwoMenuEventsBeforeAFrameAreHandledInOrder) {
    StatusNotifierWatcher tray_host;
    WindowRun run;
    Window w = run.started(m_x);
    ASSERT_TRUE(run.wait_for_log("트레이 호스트 있음")) << run.log();
    m_x.request_close(w);
    ASSERT_TRUE(eventually([&] { return !m_x.viewable(w); }, 5s));

    run.send("menu vantora_show vantora_quit");
    EXPECT_EQ(run.process().wait(10s), 0) << run.log();
    auto log = run.log();
    auto show = log.find("메뉴 명령: vantora_show");
    auto quit = log.find("메뉴 명령: vantora_quit");
    ASSERT_NE(show, std::string::npos) << log;
    ASSERT_NE(quit, std::string::npos) << log;
    EXPECT_LT(show, quit);
    // Both in the same pass: no loop pass reported between them.
    EXPECT_EQ(log.substr(show, quit - show).find("PROBE pass"), std::string::npos) << log;
}

TEST_F(WindowTest, TerminationSignalsTakeTheQuitPath) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        WindowRun run;
        run.started(m_x);
        run.process().signal(sig);
        EXPECT_EQ(run.process().wait(10s), 0) << run.log();
        auto log = run.log();
        EXPECT_NE(log.find("INFO VantoraHelper: 종료"), std::string::npos) << log;
        EXPECT_NE(log.find("PROBE exit"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(run.tmp()));
    }
}

/// Pixel difference (count of differing pixels) of two equal-sized areas of one screenshot.
long area_difference(const fs::path& shot, const std::string& a, const std::string& b,
                     const fs::path& dir) {
    auto crop = [&](const std::string& geometry, const std::string& name) {
        auto out = dir / name;
        run_capture("convert '" + shot.string() + "' -crop " + geometry + " +repage '" +
                    out.string() + "'");
        return out;
    };
    auto first = crop(a, "a.png");
    auto second = crop(b, "b.png");
    auto text = run_capture("compare -metric AE '" + first.string() + "' '" + second.string() +
                            "' null: 2>&1");
    return std::atol(text.c_str());
}

/// Pixels that are not (nearly) white in an area of a screenshot.
long ink(const fs::path& shot, const std::string& geometry) {
    auto text = run_capture(
        "convert '" + shot.string() + "' -crop " + geometry +
        " +repage -colorspace gray -threshold 90% -negate -format '%[fx:mean*w*h]' info:");
    return std::lround(std::atof(text.c_str()));
}

fs::path screenshot(Window w, const fs::path& dir, const std::string& name) {
    auto out = dir / name;
    run_capture("import -window " + std::to_string(w) + " '" + out.string() + "'");
    return out;
}

TEST_F(WindowTest, HangulIsDrawnAsGlyphsAndAMissingFontOnlyWarns) {
    TempDir shots;
    // Two different syllables at (60, 300) and (160, 300): real glyphs differ, fallback boxes or
    // question marks are identical.
    const std::string first_cell = "60x60+60+300";
    const std::string second_cell = "60x60+160+300";
    {
        WindowRun run(std::map<std::string, std::string>{{"VANTORA_PROBE_HANGUL", "1"}});
        Window w = run.started(m_x);
        ASSERT_NE(w, None);
        // The whole Hangul block is baked after the first frame; the next frame shows it.
        ASSERT_TRUE(run.wait_for_log("한글 전체 글꼴 준비 완료")) << run.log();
        ASSERT_TRUE(eventually([&] {
            auto log = run.log();
            return log.find("drew=1", log.find("한글 전체 글꼴 준비 완료")) != std::string::npos;
        })) << run.log();
        std::this_thread::sleep_for(300ms);
        auto shot = screenshot(w, shots.path(), "korean.png");
        EXPECT_GT(ink(shot, first_cell), 30);
        EXPECT_GT(area_difference(shot, first_cell, second_cell, shots.path()), 20);
        // The greeting line at 15 points, baked from the window's own texts only, has ink too.
        EXPECT_GT(ink(shot, "200x20+16+155"), 100);
        run.send("menu vantora_quit");
        EXPECT_EQ(run.process().wait(10s), 0);
    }
    {
        auto broken_logo = shots.path() / "broken.png";
        write_file(broken_logo, "not a picture");
        WindowRun run(
            std::map<std::string, std::string>{{"VANTORA_PROBE_HANGUL", "1"},
                                               {"VANTORA_PROBE_FONTS", "/nonexistent/font.ttf"},
                                               {"VANTORA_PROBE_LOGO", broken_logo.string()}});
        Window w = run.started(m_x);
        ASSERT_NE(w, None);
        auto log = run.log();
        EXPECT_EQ(
            count_of(log,
                     "WARN VantoraHelper::app: 한글 폰트를 찾지 못함 — 한글이 □ 로 표시될 수 있음"),
            1u)
            << log;
        EXPECT_NE(log.find("WARN VantoraHelper: 메뉴바 아이콘 생성 실패: "), std::string::npos)
            << log;
        std::this_thread::sleep_for(300ms);
        auto shot = screenshot(w, shots.path(), "nofont.png");
        EXPECT_EQ(area_difference(shot, first_cell, second_cell, shots.path()), 0)
            << "without a Korean font both syllables fall back to the same mark";
        // No tray: the window still quits on a termination signal.
        run.process().signal(SIGTERM);
        EXPECT_EQ(run.process().wait(10s), 0) << run.log();
    }
}

TEST_F(WindowTest, ADarkDesktopKeepsTheLightLookWithoutBakingTheFontsAgain) {
    WindowRun run;
    Window w = run.started(m_x);
    ASSERT_NE(w, None);
    ASSERT_TRUE(run.wait_for_log("한글 전체 글꼴 준비 완료")) << run.log();
    run.send("dark");
    ASSERT_TRUE(run.wait_for_log("어두운 테마를 밝은 테마로 되돌림")) << run.log();
    // Two more frames at the repaint pace: a bake would have come right after the first.
    auto drawn = count_of(run.log(), "drew=1");
    EXPECT_TRUE(run.wait_for_log("drew=1", 5s, drawn + 2)) << run.log();
    TempDir shots;
    auto shot = screenshot(w, shots.path(), "after_dark.png");
    // Body and corners stay white.
    EXPECT_EQ(ink(shot, "40x40+20+420"), 0);
    auto log = run.log();
    EXPECT_EQ(count_of(log, "한글 폰트 로드 완료"), 1u) << log;
    EXPECT_EQ(count_of(log, "한글 전체 글꼴 준비 완료"), 1u) << log;
    run.send("menu vantora_quit");
    EXPECT_EQ(run.process().wait(10s), 0);
}

}  // namespace
}  // namespace vantora::test
