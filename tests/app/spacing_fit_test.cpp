// The spacing a page keeps, against a page model: content of a fixed part plus its spacing times
// the scale, changing between frames as blocks, status lines and footers come and go.
#include "app/spacing_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantora::app {
namespace {

struct Page {
    float fixed;
    float spacing;
    float available;
    float height(float scale) const { return fixed + spacing * scale; }
    /// The largest scale at which the page fits (1 when all of the spacing fits).
    float best() const { return std::clamp((available - fixed) / spacing, 0.0f, 1.0f); }
};

/// Frames as the window draws them while the picture still changes (at most 8 in a row): returns
/// how many frames it took for the scale to stay put.
int settle(SpacingFit& fit, const Page& page) {
    for (int frame = 1; frame <= 8; ++frame) {
        float drawn_at = fit.scale();
        fit.learn(page.height(drawn_at), page.available);
        if (fit.scale() == drawn_at) {
            return frame;
        }
    }
    return 9;
}

TEST(SpacingFit, SettlesOnTheLargestScaleThatFitsAndRelearnsWhenThePageChanges) {
    // One page's life: each row a change since the row before, drawn with the same fit.
    struct Step {
        const char* what;
        Page page;
    };
    const Step steps[] = {
        {"short page: all spacing", {200, 100, 350}},
        {"a block appears: the spacing shrinks", {300, 100, 350}},
        {"the footer grows a line", {300, 100, 330}},
        {"the line goes again", {300, 100, 350}},
        {"the block goes: all spacing again", {200, 100, 350}},
        {"nothing fits: no spacing", {400, 100, 350}},
        {"back to a short page", {200, 100, 350}},
    };
    SpacingFit fit;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_LE(settle(fit, step.page), 8);
        const float best = step.page.best();
        if (best > 0) {
            EXPECT_LE(step.page.height(fit.scale()), step.page.available);
        }
        EXPECT_GE(fit.scale(), best - 0.02f);
        EXPECT_LE(fit.scale(), best);
        // Settled: further frames of the same page change nothing.
        const float settled = fit.scale();
        fit.learn(step.page.height(settled), step.page.available);
        EXPECT_EQ(fit.scale(), settled);
    }
}

}  // namespace
}  // namespace vantora::app
