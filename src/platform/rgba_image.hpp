#pragma once
// A decoded picture as every layer hands it on: the image decoder (src/ui) makes it, the tray
// (here) and the window's textures take it.
#include <cstdint>
#include <vector>

namespace vantora::platform {

/// 8-bit RGBA pixels, row by row, no padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace vantora::platform
