// The real window (the window probe) on a desktop at another screen scale: the test script's X
// server has Xft.dpi $VANTORA_TEST_DPI (96, 144 or 192: 100, 150 and 200 %), which is where GLFW
// reads the content scale from on X11. Screenshots and their arithmetic through ImageMagick.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support.hpp"
#include "window_run.hpp"
#include "x11_windows.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using X11 = vantora::test::X11Windows;

/// The scale the X server's Xft.dpi asks for.
float desktop_scale() {
    const char* dpi = std::getenv("VANTORA_TEST_DPI");
    return dpi ? static_cast<float>(std::atof(dpi)) / 96 : 1.0f;
}

int pixels(int points, float scale) {
    return static_cast<int>(std::lround(static_cast<float>(points) * scale));
}

fs::path screenshot(Window w, const fs::path& out) {
    run_capture("import -window " + std::to_string(w) + " '" + out.string() + "'");
    return out;
}

/// The window's picture brought to 398x485 and averaged over blocks of 8x8 points, in grey.
fs::path blocks(const fs::path& shot) {
    auto out = shot.parent_path() / ("blocks-" + shot.filename().string());
    run_capture("convert '" + shot.string() +
                "' -colorspace gray -filter box -resize '398x485!' -resize 12.5% '" + out.string() +
                "'");
    return out;
}

/// Blocks whose grey differs by more than 10 % between two block pictures.
long differing_blocks(const fs::path& a, const fs::path& b) {
    auto text = run_capture("compare -metric AE -fuzz 10% '" + a.string() + "' '" + b.string() +
                            "' null: 2>&1");
    return std::atol(text.c_str());
}

/// How much detail a picture loses when halved (2x2 averages) and doubled again (each pixel
/// twice each way): the normalised RMSE between the two. A frame drawn at 100 % and doubled
/// pixel by pixel loses none.
double detail_lost_by_halving(const fs::path& shot) {
    auto out = shot.parent_path() / ("halved-" + shot.filename().string());
    run_capture("convert '" + shot.string() +
                "' -filter box -resize 50% -filter point -resize 200% '" + out.string() + "'");
    auto text = run_capture("compare -metric RMSE '" + shot.string() + "' '" + out.string() +
                            "' null: 2>&1");
    // "2095.23 (0.0319711)": the normalised value is in brackets.
    auto open = text.find('(');
    return open == std::string::npos ? -1 : std::atof(text.c_str() + open + 1);
}

/// The sizes of the status item's icon files ("44x44"), all of them one after the other.
std::string tray_icon_sizes(WindowRun& run) {
    std::string sizes;
    for (const auto& entry : fs::recursive_directory_iterator(run.tmp())) {
        if (entry.path().extension() == ".png") {
            sizes += run_capture("identify -format '%wx%h' '" + entry.path().string() + "'");
        }
    }
    return sizes;
}

std::string square(int side) {
    return std::to_string(side) + "x" + std::to_string(side);
}

class WindowScaleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(WindowRun::probe_binary().empty()) << "VANTORA_WINDOW_PROBE not set";
        ASSERT_NE(m_x.display(), nullptr) << "no X server (run through run_window_tests.sh)";
    }

    /// The window's size in pixels, once it is `width` wide or after 5 seconds.
    std::pair<int, int> size_once(Window w, int width) {
        eventually([&] { return m_x.attributes(w).width == width; }, 5s);
        auto attributes = m_x.attributes(w);
        return {attributes.width, attributes.height};
    }

    X11 m_x;
};

TEST_F(WindowScaleTest, TheWindowAndTheStatusIconAreTheirPointsTimesTheScaleAndFixed) {
    const float scale = desktop_scale();
    WindowRun run;
    Window w = run.started(m_x);
    ASSERT_NE(w, None);
    const int width = pixels(398, scale);
    const int height = pixels(485, scale);
    EXPECT_EQ(size_once(w, width), std::make_pair(width, height));
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(m_x.display(), w, &hints, &supplied));
    EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(width, height));
    EXPECT_EQ(std::make_pair(hints.max_width, hints.max_height), std::make_pair(width, height));

    // The status item's icon file: 22 points of the square logo.
    ASSERT_TRUE(run.wait_for_log("메뉴바 아이콘 생성 완료")) << run.log();
    EXPECT_EQ(tray_icon_sizes(run), square(pixels(22, scale)));
    run.quit();
}

TEST_F(WindowScaleTest, AScaleChangeResizesTheWindowAndDrawsTheSameLayoutAtTheNewDensity) {
    // From the desktop's scale to 100 %, or from 100 % to 200 %: one frame at each.
    const float start = desktop_scale();
    const float target = start == 1 ? 2 : 1;
    TempDir shots;
    WindowRun run;
    Window w = run.started(m_x);
    ASSERT_NE(w, None);
    ASSERT_TRUE(run.wait_for_log("한글 전체 글꼴 준비 완료")) << run.log();
    ASSERT_TRUE(run.wait_for_log("메뉴바 아이콘 생성 완료")) << run.log();
    std::this_thread::sleep_for(500ms);
    auto first = screenshot(w, shots.path() / "first.png");

    char command[32];
    std::snprintf(command, sizeof command, "scale %.2f", target);
    run.send(command);
    const int width = pixels(398, target);
    EXPECT_EQ(size_once(w, width), std::make_pair(width, pixels(485, target)));
    // Fonts and pictures are made again once, not in every frame that follows.
    char remade[96];
    std::snprintf(remade, sizeof remade, "화면 배율 %.2f: 글꼴과 그림을 다시 만듦", target);
    ASSERT_TRUE(run.wait_for_log(remade)) << run.log();
    // The status icon with them, in place of the old one.
    EXPECT_EQ(tray_icon_sizes(run), square(pixels(22, target))) << run.log();
    ASSERT_TRUE(run.wait_for_log("한글 전체 글꼴 준비 완료", 10s, 2)) << run.log();
    run.send(command);                    // the same scale again: nothing to make
    std::this_thread::sleep_for(1500ms);  // a repaint tick or more
    EXPECT_EQ(count_of(run.log(), remade), 1u) << run.log();
    auto second = screenshot(w, shots.path() / "second.png");

    // Brought back to 398x485, the larger frame shows what the 100 % frame shows where it shows
    // it: in blocks of 8x8 points (3050 of them) at most 10 differ by more than 10 % of grey.
    // Glyphs rasterised at two sizes differ a little in shape and advance (measured: 1 or 2
    // blocks); a control cut off at the bottom differs in some 25, a layout left at 100 % in the
    // top-left corner in some 250.
    const auto& larger = start > target ? first : second;
    const auto& at_100 = start > target ? second : first;
    const long differing = differing_blocks(blocks(larger), blocks(at_100));
    std::printf("scale %.2f -> %.2f: %ld blocks differ\n", start, target, differing);
    EXPECT_LE(differing, 10);

    if (std::max(start, target) == 2) {
        // Drawn at 200 %, not enlarged: halving and doubling the frame loses detail (measured
        // 0.032), where the 100 % frame doubled pixel by pixel loses none (0), and the 100 %
        // frame enlarged with linear filtering, as fonts baked at 100 % would be drawn, little
        // (0.013).
        const double lost = detail_lost_by_halving(larger);
        auto doubled = shots.path() / "doubled.png";
        run_capture("convert '" + at_100.string() + "' -filter point -resize 200% '" +
                    doubled.string() + "'");
        const double lost_doubled = detail_lost_by_halving(doubled);
        std::printf("detail lost by halving: %.4f at 200 %%, %.4f doubled from 100 %%\n", lost,
                    lost_doubled);
        EXPECT_GT(lost, 0.022);
        EXPECT_LT(lost_doubled, 0.001);
    }
    run.quit();
}

}  // namespace
}  // namespace vantora::test
