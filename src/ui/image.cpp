#include "ui/image.hpp"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vantora::ui {

Result<platform::RgbaImage, std::string> decode_rgba(std::span<const std::uint8_t> bytes) {
    int width = 0;
    int height = 0;
    int channels = 0;
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string("빈 그림 데이터");
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                            &height, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return std::string(reason ? reason : "decode failed");
    }
    platform::RgbaImage image;
    image.width = width;
    image.height = height;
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
    auto side = [scale](int n) { return std::max(1, static_cast<int>(std::lround(n * scale))); };
    return {side(source.width), side(source.height)};
}

namespace {

double lanczos3(double x) {
    constexpr double a = 3.0;
    x = std::abs(x);
    if (x < 1e-9) {
        return 1.0;
    }
    if (x >= a) {
        return 0.0;
    }
    double px = std::numbers::pi * x;
    return a * std::sin(px) * std::sin(px / a) / (px * px);
}

/// Weights of every source sample for each destination sample along one axis.
struct Contributions {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

Contributions contributions(int source_len, int target_len) {
    Contributions c;
    double scale = static_cast<double>(target_len) / source_len;
    // When shrinking, the filter is widened so that every source pixel counts.
    double filter_scale = std::max(1.0, 1.0 / scale);
    double support = 3.0 * filter_scale;
    for (int i = 0; i < target_len; ++i) {
        double centre = (i + 0.5) / scale;
        int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        int hi = std::min(source_len - 1, static_cast<int>(std::ceil(centre + support)));
        std::vector<double> w;
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            double v = lanczos3((j + 0.5 - centre) / filter_scale);
            w.push_back(v);
            sum += v;
        }
        if (sum != 0) {
            for (auto& v : w) {
                v /= sum;
            }
        }
        c.first.push_back(lo);
        c.weights.push_back(std::move(w));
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
    // Premultiplied floating-point copy.
    std::vector<double> src(static_cast<std::size_t>(sw) * sh * 4);
    for (std::size_t p = 0; p < static_cast<std::size_t>(sw) * sh; ++p) {
        double a = source.pixels[p * 4 + 3] / 255.0;
        for (int ch = 0; ch < 3; ++ch) {
            src[p * 4 + ch] = source.pixels[p * 4 + ch] / 255.0 * a;
        }
        src[p * 4 + 3] = a;
    }
    auto horizontal = contributions(sw, tw);
    std::vector<double> mid(static_cast<std::size_t>(tw) * sh * 4, 0.0);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < tw; ++x) {
            const auto& w = horizontal.weights[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
                const double* s = &src[(static_cast<std::size_t>(y) * sw + horizontal.first[x] + k) * 4];
                double* d = &mid[(static_cast<std::size_t>(y) * tw + x) * 4];
                for (int ch = 0; ch < 4; ++ch) {
                    d[ch] += s[ch] * w[k];
                }
            }
        }
    }
    auto vertical = contributions(sh, th);
    platform::RgbaImage out;
    out.width = tw;
    out.height = th;
    out.pixels.resize(static_cast<std::size_t>(tw) * th * 4);
    for (int y = 0; y < th; ++y) {
        const auto& w = vertical.weights[y];
        for (int x = 0; x < tw; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < w.size(); ++k) {
                const double* s = &mid[(static_cast<std::size_t>(vertical.first[y] + k) * tw + x) * 4];
                for (int ch = 0; ch < 4; ++ch) {
                    acc[ch] += s[ch] * w[k];
                }
            }
            double a = std::clamp(acc[3], 0.0, 1.0);
            auto* d = &out.pixels[(static_cast<std::size_t>(y) * tw + x) * 4];
            for (int ch = 0; ch < 3; ++ch) {
                double straight = a > 0 ? acc[ch] / a : 0.0;
                d[ch] = static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0, 1.0) * 255));
            }
            d[3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    }
    return out;
}

}  // namespace vantora::ui
