#pragma once
// Decoding embedded pictures and resizing them for the tray and the window.
#include <cstdint>
#include <span>
#include <string>

#include "platform/rgba_image.hpp"
#include "runtime/result.hpp"

namespace vantora::ui {

/// Decodes a PNG, JPEG, BMP or other stb-supported picture into 8-bit RGBA; the failure side is
/// the decoder's reason. With `max_side` > 0 a picture wider or taller than that is refused from
/// its header, before any pixel memory is taken.
Result<platform::RgbaImage, std::string> decode_rgba(std::span<const std::uint8_t> bytes,
                                                     int max_side = 0);

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

/// The largest size that fits into `box` with the aspect ratio of `source` kept: each side
/// rounded to the nearest whole pixel and at least 1.
Size fit_into(Size source, Size box);

/// Resamples with a Lanczos filter of support 3 (in premultiplied alpha, so transparent pixels
/// do not bleed their colour into the edges). A picture already of the target size is returned
/// unchanged.
platform::RgbaImage resize_lanczos3(const platform::RgbaImage& source, Size target);

}  // namespace vantora::ui
