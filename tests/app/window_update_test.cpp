// The per-frame commands against a recording viewport: menu events, close requests, the
// repaint pace and the theme guard.
#include "app/window_update.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "app/theme.hpp"
#include "log/log.hpp"

namespace vantora::app {
namespace {

// Writes down the window commands in call order and keeps just enough state for visible() and
// close_requested() to answer as a window would after them.
struct RecordingViewport final : Viewport {
    std::vector<std::string> calls;
    bool shown = true;
    // Set by close(), or directly by a test to play a close request from the system, which leaves
    // no entry in calls.
    bool closing = false;
    // Kept out of calls so the pace doesn't disturb the expected lists. Empty means that no
    // repaint was asked for, and a later request overwrites an earlier one.
    std::optional<std::chrono::milliseconds> repaint;

    void set_visible(bool visible) override {
        shown = visible;
        calls.push_back(visible ? "show" : "hide");
    }
    bool visible() const override { return shown; }
    void focus() override { calls.push_back("focus"); }
    void iconify() override { calls.push_back("iconify"); }
    void close() override {
        closing = true;
        calls.push_back("close");
    }
    bool close_requested() const override { return closing; }
    void cancel_close() override {
        closing = false;
        calls.push_back("cancel_close");
    }
    void request_repaint_after(std::chrono::milliseconds delay) override { repaint = delay; }
};

class WindowUpdateTest : public ::testing::Test {
  protected:
    // The context comes first because the style, and the fonts loaded for it, need a current ImGui
    // context.
    void SetUp() override {
        ImGui::CreateContext();
        m_fonts.load();
        apply_light_theme(ImGui::GetStyle());
    }
    void TearDown() override { ImGui::DestroyContext(); }

    WindowState m_state;
    RecordingViewport m_viewport;
    platform::MenuEventQueue m_menu;
    FontAtlas m_fonts{{"/usr/share/fonts/truetype/nanum/NanumGothic.ttf"}};
};

// Each row is one pass of update_window with its menu events already queued, and compares the
// exact calls and both flags afterwards.
TEST_F(WindowUpdateTest, MenuCommandsAndCloseRequestsFollowTheQuittingFlag) {
    struct Case {
        const char* name;
        std::vector<std::string> events;
        bool system_close;
        std::vector<std::string> calls;
        bool quitting;
        // The close flag after the pass. A hidden or minimised window ends with false because
        // cancel_close took the request back, while quitting ends with true through close().
        bool closing;
        /// Whether the status item could bring a hidden window back.
        bool tray_reachable = true;
    };
    // In the rows with both a quit and a system close, "close" stands alone: quitting has to be
    // known when the close request is judged, or cancel_close and a hide or iconify would show up
    // as well.
    const Case cases[] = {
        {"show", {"vantora_show"}, false, {"show", "focus"}, false, false},
        {"unknown ids are ignored", {"other", ""}, false, {}, false, false},
        {"close request hides", {}, true, {"cancel_close", "hide"}, false, false},
        {"without a tray host a close request minimises",
         {},
         true,
         {"cancel_close", "iconify"},
         false,
         false,
         false},
        {"without a tray host quit still closes",
         {"vantora_quit"},
         true,
         {"close"},
         true,
         true,
         false},
        {"quit closes for good", {"vantora_quit"}, false, {"close"}, true, true},
        {"show then quit, in order",
         {"vantora_show", "vantora_quit"},
         false,
         {"show", "focus", "close"},
         true,
         true},
        {"quit beats a system close", {"vantora_quit"}, true, {"close"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Quitting would otherwise carry over from one row to the next. The menu queue is not
        // replaced, so the check below that it is empty also protects the following row.
        m_state = WindowState{};
        m_state.tray_reachable = [reachable = c.tray_reachable] { return reachable; };
        m_viewport = RecordingViewport{};
        log::ScopedCapture capture;
        // Has to follow the new viewport, whose assignment resets the flag.
        m_viewport.closing = c.system_close;
        for (const auto& id : c.events) {
            m_menu.push(id);
        }
        update_window(m_state, m_viewport, m_menu);
        EXPECT_EQ(m_viewport.calls, c.calls);
        EXPECT_EQ(m_state.quitting, c.quitting);
        EXPECT_EQ(m_viewport.closing, c.closing);
        EXPECT_TRUE(m_menu.take_all().empty()) << "every pending event is taken";
        // The reason is logged once for each iconify: one time in the row that minimises, and not
        // at all in the others.
        EXPECT_EQ(capture.count(k_minimise_reason),
                  static_cast<std::size_t>(std::count(c.calls.begin(), c.calls.end(), "iconify")));
        // Stops here when nothing was requested, as the next line dereferences the optional.
        // Hidden and minimised windows must ask for another pass within a second too.
        ASSERT_TRUE(m_viewport.repaint);
        EXPECT_LE(*m_viewport.repaint, std::chrono::seconds(1));
    }
}

TEST_F(WindowUpdateTest, TheThemeGuardRestoresTheLightColoursWithoutBakingTheFontsAgain) {
    // The look after the set-up, with the whole Hangul block baked as the loop leaves it.
    ASSERT_TRUE(m_fonts.complete());
    // A copy, because GetStyle returns a reference to the live style that the lines below change.
    const ImGuiStyle light = ImGui::GetStyle();
    const unsigned generation = m_fonts.generation();

    log::ScopedCapture capture;
    // The first pass meets the light style and the second a dark one, so the checks below cover a
    // guard with nothing to do as well as one that has to act.
    update_window(m_state, m_viewport, m_menu);
    ImGui::StyleColorsDark();
    update_window(m_state, m_viewport, m_menu);

    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_FALSE(is_dark_style(style));
    // Compares the whole colour table, since is_dark_style alone would also accept a different
    // light palette.
    EXPECT_EQ(std::memcmp(style.Colors, light.Colors, sizeof light.Colors), 0)
        << "the same colours as after the set-up";
    // StyleColorsDark writes only colours, so a difference in these sizes could only come from
    // update_window.
    EXPECT_EQ(style.ItemSpacing.x, light.ItemSpacing.x);
    EXPECT_EQ(style.FramePadding.y, light.FramePadding.y);
    EXPECT_EQ(style.WindowRounding, light.WindowRounding);
    // Only colours changed: the atlas is not rebuilt, user text in any syllable still has its
    // glyphs, and no full Hangul bake is owed.
    EXPECT_EQ(m_fonts.generation(), generation);
    // The lookup without fallback returns null for a missing glyph, where the ordinary one would
    // hand back a substitute and hide the loss.
    EXPECT_NE(m_fonts.font(TextStyle::body)->FindGlyphNoFallback(static_cast<ImWchar>(U'뷁')),
              nullptr);
    EXPECT_FALSE(m_fonts.pending());
    // The capture began after SetUp had loaded the fonts, so this line could only come from a
    // second load.
    EXPECT_EQ(capture.count("한글 폰트 로드 완료: /usr/share/fonts/truetype/nanum/NanumGothic.ttf"),
              0u);
    // Restoring the colours is no reason to show, focus or close the window.
    EXPECT_TRUE(m_viewport.calls.empty());
}

}  // namespace
}  // namespace vantora::app
