#pragma once
// What downloaded picture bytes are: the format from the leading bytes (the signature table of
// common image decoders), and the decoding of the formats the window shows (PNG, JPEG, BMP).
// Pure functions, no GPU.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/rgba_image.hpp"
#include "runtime/result.hpp"

namespace vantora::ui {

/// The picture formats the signature table knows. Only Png, Jpeg and Bmp are decoded.
enum class ImageFormat {
    Png,
    Jpeg,
    Gif,
    WebP,
    Tiff,
    Dds,
    Bmp,
    Ico,
    Hdr,
    Pnm,
    Farbfeld,
    Avif,
    OpenExr,
    Qoi
};

/// The format's name as it appears in failure texts ("PNG", "GIF", "WebP", ...).
std::string_view format_name(ImageFormat format);

/// The format whose signature the data starts with; nullopt when none matches.
std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> bytes);

/// The first min(12, size) bytes as upper-case hex pairs separated by single spaces.
std::string signature_text(std::span<const std::uint8_t> bytes);

/// The first min(100, size) bytes read as UTF-8 (each invalid sequence becomes U+FFFD), with
/// every line feed written as the two characters \n and every carriage return as \r.
std::string head_text(std::span<const std::uint8_t> bytes);

/// Recognises and decodes downloaded bytes into 8-bit unmultiplied RGBA. The failure side is
/// the text logged after "이미지 디코딩 실패: ".
Result<platform::RgbaImage, std::string> decode_background(std::span<const std::uint8_t> bytes);

}  // namespace vantora::ui
