/*
 * Turns encoded picture bytes into RGBA pixels and resamples such pixels to another size. Decoding
 * is left to stb_image, whose buffer is copied into the program's own image type. Resizing runs in
 * two passes, rows first and then columns, each driven by a weight table computed once for its
 * axis, so the work per pixel grows with the sum of the two filter widths and not their product.
 * The functions keep no state between calls.
 */
#include "ui/image.hpp"

#include <fmt/format.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vantora::ui {

Result<platform::RgbaImage, std::string> decode_rgba(std::span<const std::uint8_t> bytes,
                                                     int max_side) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // stb_image takes the length as an int, so a longer buffer has to be refused before the casts
    // below.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string("빈 그림 데이터");
    }
    if (max_side > 0) {
        if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                   &channels)) {
            const char* reason = stbi_failure_reason();
            return std::string(reason ? reason : "decode failed");
        }
        if (width > max_side || height > max_side) {
            return fmt::format("그림이 너무 큼 ({}x{}, 최대 {})", width, height, max_side);
        }
    }
    // The final 4 makes stb_image expand grey and RGB pictures to RGBA; `channels` still receives
    // the file's own count, which is not used.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                            &height, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return std::string(reason ? reason : "decode failed");
    }
    platform::RgbaImage image;
    image.width = width;
    image.height = height;
    // Casting the width first keeps the product in size_t instead of int. The copy has to be
    // finished before stb's buffer is freed.
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return image;
}

Size fit_into(Size source, Size box) {
    if (source.width <= 0 || source.height <= 0) {
        return {std::max(box.width, 1), std::max(box.height, 1)};
    }
    double scale = std::min(static_cast<double>(box.width) / source.width,
                            static_cast<double>(box.height) / source.height);
    // The floor of 1 matters for extreme shapes: 1000x4 into 50x50 has scale 0.05, and the height
    // 0.2 would round to 0.
    auto side = [scale](int n) { return std::max(1, static_cast<int>(std::lround(n * scale))); };
    return {side(source.width), side(source.height)};
}

namespace {

double lanczos3(double x) {
    constexpr double a = 3.0;
    x = std::abs(x);
    // The formula below is 0/0 at the centre, where its limit is 1.
    if (x < 1e-9) {
        return 1.0;
    }
    if (x >= a) {
        return 0.0;
    }
    double px = std::numbers::pi * x;
    // This is sinc(x) * sinc(x / 3) in one fraction. It turns negative between 1 and 2, for
    // example about -0.135 at 1.5, which keeps edges sharp but lets sums overshoot.
    return a * std::sin(px) * std::sin(px / a) / (px * px);
}

/// For each destination sample along one axis: the first source sample it reads and one weight
/// per source sample from there (`taps` weights each, zero-padded at the borders).
struct Contributions {
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights;
};

Contributions contributions(int source_len, int target_len) {
    Contributions c;
    double scale = static_cast<double>(target_len) / source_len;
    // When shrinking, the filter is widened so that every source pixel counts.
    double filter_scale = std::max(1.0, 1.0 / scale);
    double support = 3.0 * filter_scale;
    // Room for the widest run from floor(centre - support) to ceil(centre + support). Shrinking 8
    // samples to 4 gives a filter scale of 2, support 6 and 14 taps.
    c.taps = static_cast<int>(std::ceil(support)) * 2 + 2;
    c.first.resize(target_len);
    c.weights.assign(static_cast<std::size_t>(target_len) * c.taps, 0.0f);
    for (int i = 0; i < target_len; ++i) {
        // Sample centres lie at half positions: in that 8 to 4 case, target 0 is centred at 1.0,
        // between source samples 0 and 1.
        double centre = (i + 0.5) / scale;
        int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        int hi = std::min(
            {source_len - 1, static_cast<int>(std::ceil(centre + support)), lo + c.taps - 1});
        float* w = &c.weights[static_cast<std::size_t>(i) * c.taps];
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            double v = lanczos3((j + 0.5 - centre) / filter_scale);
            w[j - lo] = static_cast<float>(v);
            sum += v;
        }
        // Dividing by the sum makes the weights add up to 1, so a flat colour keeps its
        // brightness, also at the borders where part of the filter is cut off.
        if (sum != 0) {
            for (int k = 0; k <= hi - lo; ++k) {
                w[k] = static_cast<float>(w[k] / sum);
            }
        }
        c.first[i] = lo;
    }
    return c;
}

}  // namespace

platform::RgbaImage resize_lanczos3(const platform::RgbaImage& source, Size target) {
    if (source.width == target.width && source.height == target.height) {
        return source;
    }
    const int sw = source.width;
    const int sh = source.height;
    const int tw = target.width;
    const int th = target.height;
    auto horizontal = contributions(sw, tw);
    auto vertical = contributions(sh, th);
    // Premultiplied floating-point copy, padded so that every tap reads inside the buffer.
    const int padded_w = sw + horizontal.taps;
    std::vector<float> src(static_cast<std::size_t>(padded_w) * sh * 4, 0.0f);
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t* in = &source.pixels[static_cast<std::size_t>(y) * sw * 4];
        float* out = &src[static_cast<std::size_t>(y) * padded_w * 4];
        for (int x = 0; x < sw; ++x) {
            float a = in[x * 4 + 3] / 255.0f;
            out[x * 4 + 0] = in[x * 4 + 0] / 255.0f * a;
            out[x * 4 + 1] = in[x * 4 + 1] / 255.0f * a;
            out[x * 4 + 2] = in[x * 4 + 2] / 255.0f * a;
            out[x * 4 + 3] = a;
        }
    }
    const int padded_h = sh + vertical.taps;
    // The extra rows stay zero. Near the bottom edge `first + k` can run past the last real row,
    // and those reads must still land inside the buffer.
    std::vector<float> mid(static_cast<std::size_t>(tw) * padded_h * 4, 0.0f);
    for (int y = 0; y < sh; ++y) {
        const float* row = &src[static_cast<std::size_t>(y) * padded_w * 4];
        for (int x = 0; x < tw; ++x) {
            const float* w = &horizontal.weights[static_cast<std::size_t>(x) * horizontal.taps];
            const float* s = row + static_cast<std::size_t>(horizontal.first[x]) * 4;
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < horizontal.taps; ++k) {
                for (int ch = 0; ch < 4; ++ch) {
                    acc[ch] += s[k * 4 + ch] * w[k];
                }
            }
            std::copy(acc, acc + 4, &mid[(static_cast<std::size_t>(y) * tw + x) * 4]);
        }
    }
    platform::RgbaImage out;
    out.width = tw;
    out.height = th;
    out.pixels.resize(static_cast<std::size_t>(tw) * th * 4);
    for (int y = 0; y < th; ++y) {
        const float* w = &vertical.weights[static_cast<std::size_t>(y) * vertical.taps];
        for (int x = 0; x < tw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < vertical.taps; ++k) {
                const float* s =
                    &mid[(static_cast<std::size_t>(vertical.first[y] + k) * tw + x) * 4];
                for (int ch = 0; ch < 4; ++ch) {
                    acc[ch] += s[ch] * w[k];
                }
            }
            // The negative filter lobes can push a sum outside 0..1, so alpha is clamped before it
            // is used as a divisor and stored.
            float a = std::clamp(acc[3], 0.0f, 1.0f);
            auto* d = &out.pixels[(static_cast<std::size_t>(y) * tw + x) * 4];
            for (int ch = 0; ch < 3; ++ch) {
                // Undoes the premultiplication; a fully transparent pixel has no colour to recover
                // and becomes black.
                float straight = a > 0 ? acc[ch] / a : 0.0f;
                d[ch] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255));
            }
            d[3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    }
    return out;
}

}  // namespace vantora::ui
