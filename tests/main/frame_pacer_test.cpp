#include "main/frame_pacer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantora::main {
namespace {

// Runs the loop's passes against the pacer: each character is one pass. 'i' input then a pass,
// 'r' the repaint timer rings, '.' nothing happens, 'h' the window is hidden, 's' shown again,
// 'f' a new font atlas. A drawing pass shows the picture `picture` gives for its frame number
// (0 for a failed frame). The result marks each pass that drew with 'D', others with '-'.
std::string run(const std::string& passes, std::uint64_t (*picture)(int frame)) {
    FramePacer pacer;
    std::string drew;
    int frame = 0;
    bool visible = true;
    for (char pass : passes) {
        bool repaint = false;
        switch (pass) {
            case 'i':
                pacer.input();
                break;
            case 'r':
                repaint = true;
                break;
            case 'h':
                visible = false;
                break;
            case 's':
                visible = true;
                break;
            case 'f':
                pacer.owe_frame();
                break;
            default:
                break;
        }
        pacer.visibility(visible);
        if (pacer.should_draw(repaint)) {
            const auto shown = picture(frame++);
            pacer.drawn(shown == 0 ? std::nullopt : std::optional<std::uint64_t>(shown));
            drew += 'D';
        } else {
            drew += '-';
        }
    }
    return drew;
}

std::uint64_t still(int) {
    return 7;
}
std::uint64_t animated(int frame) {
    return static_cast<std::uint64_t>(frame) + 1;
}
std::uint64_t failing(int) {
    return 0;
}

TEST(FramePacer, DrawsOnlyWhileTheContentMayStillChange) {
    struct Case {
        const char* what;
        std::string passes;
        std::uint64_t (*picture)(int);
        std::string drew;
    };
    const std::vector<Case> cases = {
        // The first frame, then one more to see that it settled; then asleep until told.
        {"start", "....", still, "DD--"},
        {"repaint tick", "...r..", still, "DD-D--"},
        // Input: two frames whatever they show.
        {"input", "...i..", still, "DD-DD-"},
        // Ever-changing content stops after eight frames in a row; a tick starts it again.
        {"animation", "..........r", animated, "DDDDDDDD--D"},
        {"failing frames", "..........", failing, "DDDDDDDD--"},
        // Hidden: no frames, whatever is owed; shown again: drawn at once.
        {"hidden", "..hr.i.s..", still, "DD-----DD-"},
        {"hidden after one frame", ".hs...", still, "D-DD--"},
        {"new fonts", "...f..", still, "DD-D--"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.passes, c.picture), c.drew) << c.what;
    }
}

TEST(FramePacer, BusyOnlyWhileFramesAreOwed) {
    FramePacer pacer;
    EXPECT_TRUE(pacer.busy());
    pacer.drawn(1);
    pacer.drawn(1);
    EXPECT_FALSE(pacer.busy());
    EXPECT_FALSE(pacer.should_draw(false));
    pacer.input();
    EXPECT_TRUE(pacer.busy());
    pacer.visibility(false);
    EXPECT_FALSE(pacer.busy());
    EXPECT_FALSE(pacer.should_draw(true));
}

}  // namespace
}  // namespace vantora::main
