// Recognising downloaded picture bytes by their leading bytes and decoding the supported ones.
#include "ui/picture_format.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "text/utf8.hpp"
#include "ui/image.hpp"

namespace vantora::ui {
namespace {

struct Signature {
    // The length comes from the sv literal, so zero bytes inside a signature count: "MM\x00*" is
    // compared as four bytes.
    std::string_view magic;
    ImageFormat format;
};

using namespace std::string_view_literals;

/// Leading bytes of every format the window knows, checked in this order.
constexpr std::array k_signatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, ImageFormat::Png},
    Signature{"\xff\xd8\xff"sv, ImageFormat::Jpeg},
    Signature{"GIF89a"sv, ImageFormat::Gif},
    Signature{"GIF87a"sv, ImageFormat::Gif},
    Signature{"RIFF"sv, ImageFormat::WebP},  // with "WEBP" at offset 8, checked below
    Signature{"MM\x00*"sv, ImageFormat::Tiff},
    Signature{"II*\x00"sv, ImageFormat::Tiff},
    Signature{"DDS "sv, ImageFormat::Dds},
    Signature{"BM"sv, ImageFormat::Bmp},
    Signature{"\x00\x00\x01\x00"sv, ImageFormat::Ico},
    Signature{"#?RADIANCE"sv, ImageFormat::Hdr},
    Signature{"P1"sv, ImageFormat::Pnm},
    Signature{"P2"sv, ImageFormat::Pnm},
    Signature{"P3"sv, ImageFormat::Pnm},
    Signature{"P4"sv, ImageFormat::Pnm},
    Signature{"P5"sv, ImageFormat::Pnm},
    Signature{"P6"sv, ImageFormat::Pnm},
    Signature{"P7"sv, ImageFormat::Pnm},
    Signature{"farbfeld"sv, ImageFormat::Farbfeld},
    Signature{"\x00\x00\x00 ftypavif"sv, ImageFormat::Avif},
    Signature{"\x00\x00\x00\x1c"
              "ftypavif"sv,
              ImageFormat::Avif},
    Signature{"\x76\x2f\x31\x01"sv, ImageFormat::OpenExr},
    Signature{"qoif"sv, ImageFormat::Qoi},
};

/// Larger pictures cannot become a texture on common GPUs; they are refused before decoding
/// so that a huge picture cannot make the window allocate gigabytes.
constexpr int k_max_side = 16384;

// The size is checked first, so data shorter than the signature is a mismatch and memcmp does not
// read past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

std::string_view format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::WebP:
            return "WebP";
        case ImageFormat::Tiff:
            return "TIFF";
        case ImageFormat::Dds:
            return "DDS";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Ico:
            return "ICO";
        case ImageFormat::Hdr:
            return "HDR";
        case ImageFormat::Pnm:
            return "PNM";
        case ImageFormat::Farbfeld:
            return "farbfeld";
        case ImageFormat::Avif:
            return "AVIF";
        case ImageFormat::OpenExr:
            return "OpenEXR";
        case ImageFormat::Qoi:
            return "QOI";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new format is left out.
    return "?";
}

// The first matching entry wins. A match covers only the leading bytes, two of them for BMP, so
// decoding can still fail on data recognised here.
std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> bytes) {
    for (const auto& signature : k_signatures) {
        if (!starts_with(bytes, signature.magic)) {
            continue;
        }
        // RIFF is a container; only its WebP kind is a picture.
        if (signature.format == ImageFormat::WebP &&
            !(bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)) {
            // Moves on instead of giving up; a RIFF file of another kind, such as WAVE audio,
            // matches no later entry and ends as nullopt.
            continue;
        }
        return signature.format;
    }
    return std::nullopt;
}

// The bytes 0x89 0x50 0x4E become "89 50 4E"; empty input gives an empty string.
std::string signature_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i < std::min<std::size_t>(12, bytes.size()); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += fmt::format("{:02X}", bytes[i]);
    }
    return out;
}

// The cut is made in bytes, so it can split a multi-byte character; the lossy conversion turns the
// broken tail into a replacement character. Escaping line breaks keeps the text on one log line,
// which helps when a server answered with an HTML page instead of a picture.
std::string head_text(std::span<const std::uint8_t> bytes) {
    const auto decoded = text::to_utf8_lossy(std::string_view(
        reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(100, bytes.size())));
    std::string out;
    out.reserve(decoded.size());
    for (char c : decoded) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Checks run from cheap to costly: empty body, signature, supported format, length, and only then
// the decoder. Every refusal returns a text for the log, and from the second check on it names the
// format or shows the bytes.
Result<platform::RgbaImage, std::string> decode_background(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return std::string("응답 본문이 비어있음");
    }
    const auto format = detect_format(bytes);
    if (!format) {
        return fmt::format(
            "이미지 포맷 추론 실패 (크기 {} bytes, 매직: [{}], 본문 앞 100자: \"{}\")",
            bytes.size(), signature_text(bytes), head_text(bytes));
    }
    // Dereferences `format`, so it may only be used after the check above has ruled out nullopt.
    auto failed = [&](std::string_view reason) {
        return fmt::format("이미지 디코딩 실패 (포맷 {}): {}", format_name(*format), reason);
    };
    if (*format != ImageFormat::Png && *format != ImageFormat::Jpeg &&
        *format != ImageFormat::Bmp) {
        return failed("이 포맷의 디코더가 없음");
    }
    // decode_rgba() refuses this length too, but with its text for empty data; checking here gives
    // the log the real reason.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return failed("데이터가 너무 큼");
    }
    // At the limit, 16384 x 16384 pixels of 4 bytes take 1 GiB, the most one decoded picture can
    // occupy.
    auto image = decode_rgba(bytes, k_max_side);
    if (!image) {
        return failed(image.error());
    }
    return std::move(*image);
}

}  // namespace vantora::ui
