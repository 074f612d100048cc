/*
 * Checks the picture helpers behind the window's images: fit_into computes a target size,
 * resize_lanczos3 resamples RGBA pixels to it, and decode_rgba turns file bytes into pixels or an
 * error text. The logo test chains all three.
 */
#include "ui/image.hpp"

#include <gtest/gtest.h>

#include "app/resources.hpp"

namespace vantora::ui {
namespace {

TEST(ImageTest, FitKeepsTheAspectRatioWithRoundedSidesOfAtLeastOnePixel) {
    struct Case {
        Size source;
        Size fitted;
    };
    // The longer side becomes 22 and the other is rounded: 1000x3000 gives 7.33, so 7, and 45x44
    // gives 21.5, so 22. For 5000x10 the result 0.04 is raised to 1, and 10x10 is enlarged.
    const Case cases[] = {
        {{1024, 1024}, {22, 22}}, {{22, 22}, {22, 22}},  {{2000, 1000}, {22, 11}},
        {{1000, 3000}, {7, 22}},  {{5000, 10}, {22, 1}}, {{10, 10}, {22, 22}},
        {{45, 44}, {22, 22}},     {{3, 1}, {22, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_into(c.source, {22, 22}), c.fitted)
            << c.source.width << "x" << c.source.height;
    }
}

TEST(ImageTest, TheEmbeddedLogoBecomesARoundTwentyTwoPixelIcon) {
    auto logo = decode_rgba(app::embedded_resource("logo.png"));
    ASSERT_TRUE(logo) << logo.error();
    ASSERT_EQ(logo->width, 1024);
    ASSERT_EQ(logo->height, 1024);
    auto icon = resize_lanczos3(*logo, fit_into({logo->width, logo->height}, {22, 22}));
    ASSERT_EQ(icon.width, 22);
    ASSERT_EQ(icon.height, 22);
    ASSERT_EQ(icon.pixels.size(), 22u * 22 * 4);
    // Points at the four RGBA bytes of column x, row y; it stays valid as long as icon is not
    // changed.
    auto pixel = [&](int x, int y) { return &icon.pixels[(y * 22 + x) * 4]; };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "corners stay transparent";
    EXPECT_EQ(pixel(21, 21)[3], 0);
    // Inside the disc everything is opaque, and blue dominates (no dark fringe from the
    // transparent black around it bleeding in at the edge).
    long red = 0;
    long blue = 0;
    for (int y = 0; y < 22; ++y) {
        for (int x = 0; x < 22; ++x) {
            // Distance from the pixel's centre to the icon's centre at 11. Radius 8 keeps the
            // check clear of the soft edge.
            double dx = x + 0.5 - 11;
            double dy = y + 0.5 - 11;
            if (dx * dx + dy * dy < 8.0 * 8.0) {
                EXPECT_GE(pixel(x, y)[3], 240) << x << "," << y;  // Lanczos rings a little
            }
            if (pixel(x, y)[3] > 0) {
                red += pixel(x, y)[0];
                blue += pixel(x, y)[2];
                EXPECT_GE(pixel(x, y)[2], 150) << "edge fringe at " << x << "," << y;
            }
        }
    }
    // The margin is 40 for each of the 484 pixels, 19360 in all, transparent ones counted too.
    EXPECT_GT(blue, red + 22 * 22 * 40);
}

TEST(ImageTest, ResizeOfAFlatPictureStaysFlatAndSameSizeIsUnchanged) {
    platform::RgbaImage flat{40, 30, std::vector<std::uint8_t>(40 * 30 * 4)};
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 46;
        flat.pixels[i + 1] = 110;
        flat.pixels[i + 2] = 199;
        flat.pixels[i + 3] = 255;
    }
    // The filter weights must add up to one everywhere, also at the borders, or a uniform colour
    // would drift.
    auto small = resize_lanczos3(flat, {7, 5});
    for (std::size_t i = 0; i < small.pixels.size(); i += 4) {
        ASSERT_EQ(small.pixels[i], 46);
        ASSERT_EQ(small.pixels[i + 1], 110);
        ASSERT_EQ(small.pixels[i + 2], 199);
        ASSERT_EQ(small.pixels[i + 3], 255);
    }
    EXPECT_EQ(resize_lanczos3(flat, {40, 30}).pixels, flat.pixels);
}

TEST(ImageTest, UndecodableBytesGiveTheDecodersReason) {
    const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    auto result = decode_rgba(junk);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    // Empty input has to come back as an error as well.
    EXPECT_FALSE(decode_rgba({}));
}

}  // namespace
}  // namespace vantora::ui
