// The built-in pictures at each density: which drawing a texture comes from and its size.
#include "app/embedded_pictures.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/resources.hpp"

namespace vantora::app {
namespace {

/// Records uploads and frees instead of touching a GPU.
class RecordingStore final : public ui::TextureStore {
  public:
    Result<ui::Texture, std::string> upload(const platform::RgbaImage& picture,
                                            std::string_view) override {
        return ui::Texture{++m_next, picture.width, picture.height};
    }
    void release(const ui::Texture& texture) override { released.push_back(texture.id); }

    std::vector<std::uintptr_t> released;

  private:
    std::uintptr_t m_next = 0;
};

TEST(EmbeddedPicturesTest, EachDensityGetsItsOwnPixelsFromTheDoubleSizeDrawingAboveOne) {
    // Every window picture has its double-size drawing.
    for (auto name :
         {k_window_background_picture, k_complaint_picture, k_ftp_picture, k_scan_picture}) {
        EXPECT_FALSE(embedded_resource(double_size_name(name)).empty()) << name;
    }
    EXPECT_EQ(double_size_name("menu_ftp.png"), "menu_ftp@2x.png");

    struct Case {
        float density;
        ui::Texture ftp;         // 95x62 points
        ui::Texture background;  // 398x485 points
    };
    const Case cases[] = {
        {1, {1, 95, 62}, {2, 398, 485}},
        {2, {3, 190, 124}, {4, 796, 970}},
        {1.5f, {5, 143, 93}, {6, 597, 728}},  // resampled down from the double size
        {1.25f, {7, 119, 78}, {8, 498, 606}},
    };
    auto store = std::make_shared<RecordingStore>();
    EmbeddedPictures pictures(store);
    std::vector<std::uintptr_t> freed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.density);
        pictures.set_density(c.density);
        if (c.ftp.id > 1) {
            // A new density frees the textures of the one before.
            freed.insert(freed.end(), {c.ftp.id - 2, c.ftp.id - 1});
        }
        EXPECT_EQ(store->released, freed);
        EXPECT_EQ(pictures.texture(k_ftp_picture), c.ftp);
        EXPECT_EQ(pictures.texture(k_window_background_picture), c.background);
        EXPECT_EQ(pictures.texture(k_ftp_picture), c.ftp) << "made once per density";
    }
}

}  // namespace
}  // namespace vantora::app
