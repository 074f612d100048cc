#include "ui/background.hpp"

#include <fmt/format.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <cstring>
#include <vector>

#include "http/client.hpp"
#include "log/log.hpp"
#include "runtime/timing.hpp"

namespace vantora::ui {
namespace {

struct Signature {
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

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

void append_replacement(std::string& out) {
    out += "\xEF\xBF\xBD";
}

/// UTF-8 with each maximal invalid subpart replaced by one U+FFFD (the usual lossy rule).
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t second_lo = 0x80;
        std::uint8_t second_hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3, second_lo = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3, second_hi = 0x9F;
        } else if (lead == 0xF0) {
            length = 4, second_lo = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4, second_hi = 0x8F;
        } else {
            append_replacement(out);
            ++i;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            const std::uint8_t b = bytes[i + valid];
            const bool ok =
                valid == 1 ? (b >= second_lo && b <= second_hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) {
                break;
            }
            ++valid;
        }
        if (valid == length) {
            out.append(reinterpret_cast<const char*>(&bytes[i]), length);
        } else {
            append_replacement(out);
        }
        i += valid;
    }
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view k_space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(k_space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(k_space) - first + 1);
}

/// The Content-Type as logged: the header when it is present and made only of visible ASCII
/// characters, spaces and tabs; otherwise "(없음)".
std::string shown_content_type(const std::string& header) {
    const bool visible = !header.empty() && std::all_of(header.begin(), header.end(), [](char c) {
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    return visible ? header : "(없음)";
}

/// One fetch: the whole body (possibly empty) on success, else the failure text.
struct Fetched {
    bool ok = false;
    std::string body;
    std::string error;
};

/// One GET of the picture.
runtime::Task<Fetched> fetch(http::Client& client, const std::string& address,
                             const std::string& shown_address) {
    const http::RequestOptions options{.read_body_on_error = false};
    auto response = co_await client.get(address, options);
    if (!response) {
        co_return Fetched{.ok = false, .body = {}, .error = response.error().text};
    }
    const auto content_type = shown_content_type(response->content_type);
    if (!response->success()) {
        co_return Fetched{.ok = false,
                          .body = {},
                          .error = fmt::format("HTTP {} (Content-Type: {})",
                                               response->status_text(), content_type)};
    }
    log::debug(k_background_target, "배경 이미지 응답: {} bytes, Content-Type: {}, URL: {}",
               response->body.size(), content_type, shown_address);
    co_return Fetched{.ok = true, .body = std::move(response->body), .error = {}};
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
    return "?";
}

std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> bytes) {
    for (const auto& signature : k_signatures) {
        if (!starts_with(bytes, signature.magic)) {
            continue;
        }
        // RIFF is a container; only its WebP kind is a picture.
        if (signature.format == ImageFormat::WebP &&
            !(bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)) {
            continue;
        }
        return signature.format;
    }
    return std::nullopt;
}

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

std::string head_text(std::span<const std::uint8_t> bytes) {
    const auto decoded = utf8_lossy(bytes.first(std::min<std::size_t>(100, bytes.size())));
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
    auto failed = [&](std::string_view reason) {
        return fmt::format("이미지 디코딩 실패 (포맷 {}): {}", format_name(*format), reason);
    };
    if (*format != ImageFormat::Png && *format != ImageFormat::Jpeg &&
        *format != ImageFormat::Bmp) {
        return failed("이 포맷의 디코더가 없음");
    }
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return failed("데이터가 너무 큼");
    }
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) {
        const char* reason = stbi_failure_reason();
        return failed(reason ? reason : "알 수 없는 오류");
    }
    if (width > k_max_side || height > k_max_side) {
        return failed(fmt::format("그림이 너무 큼 ({}x{}, 최대 {})", width, height, k_max_side));
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return failed(reason ? reason : "알 수 없는 오류");
    }
    platform::RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return image;
}

Rect fit_centred(Rect window, int picture_width, int picture_height) {
    if (picture_width <= 0 || picture_height <= 0) {
        return {window.x + window.width / 2, window.y + window.height / 2, 0, 0};
    }
    const float scale = std::min(window.width / static_cast<float>(picture_width),
                                 window.height / static_cast<float>(picture_height));
    const float width = static_cast<float>(picture_width) * scale;
    const float height = static_cast<float>(picture_height) * scale;
    return {window.x + (window.width - width) / 2, window.y + (window.height - height) / 2, width,
            height};
}

BackgroundState::BackgroundState(std::shared_ptr<PictureChannel> channel)
    : m_receiver(std::move(channel)) {}

BackgroundState::~BackgroundState() {
    std::lock_guard lock(m_receiver_mutex);
    if (m_receiver) {
        // A task still waiting to deliver (queue full) is released and sees the receiver gone.
        // (Cancel first: after close the channel no longer knows its waiters are senders.)
        m_receiver->cancel();
        m_receiver->close();
    }
}

void BackgroundState::intake(TextureStore& store) {
    std::vector<std::string> arrived;
    {
        std::lock_guard lock(m_receiver_mutex);
        if (!m_receiver) {
            return;
        }
        bool more = true;
        while (more) {
            more = m_receiver->try_receive([&](boost::system::error_code ec, std::string bytes) {
                if (ec) {
                    more = false;
                } else {
                    arrived.push_back(std::move(bytes));
                }
            }) && more;
        }
    }
    for (const auto& bytes : arrived) {
        auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        auto picture = decode_background(span);
        if (!picture) {
            log::warn(k_background_target, "이미지 디코딩 실패: {}", picture.error());
            continue;
        }
        auto texture = store.upload(*picture, k_background_texture_name);
        if (!texture) {
            log::warn(k_background_target, "이미지 디코딩 실패: {}", texture.error());
            continue;
        }
        std::optional<Texture> previous;
        {
            std::lock_guard lock(m_texture_mutex);
            previous = std::exchange(m_texture, *texture);
        }
        if (previous) {
            store.release(*previous);
        }
        log::debug(k_background_target, "배경 이미지 텍스처 업데이트");
    }
}

std::optional<Texture> BackgroundState::texture() const {
    std::lock_guard lock(m_texture_mutex);
    return m_texture;
}

void BackgroundState::release_texture(TextureStore& store) {
    std::optional<Texture> previous;
    {
        std::lock_guard lock(m_texture_mutex);
        previous = std::exchange(m_texture, std::nullopt);
    }
    if (previous) {
        store.release(*previous);
    }
}

runtime::Task<void> download_background(std::string address, std::shared_ptr<PictureChannel> sender,
                                        DownloadOptions options) {
    auto client = http::Client::create({.timeout = options.timeout});
    if (!client) {
        log::warn(k_background_target, "배경 다운로더 HTTP 클라이언트 생성 실패: {}",
                  client.error().text);
        co_return;
    }
    if (trim(address).empty()) {
        co_return;
    }
    // The address as stored is what is fetched; credentials in it never reach the log.
    const auto shown_address = log::redact_url(address);
    std::string body;
    while (true) {
        if (!sender->is_open()) {
            // The window is gone: nobody would ever take the picture.
            log::debug(k_background_target, "배경 수신측 종료 — 루프 종료");
            co_return;
        }
        auto fetched = co_await fetch(**client, address, shown_address);
        if (fetched.ok) {
            body = std::move(fetched.body);
            break;
        }
        log::debug(k_background_target, "배경 다운로드 실패 ({}): {} — 60초 후 재시도",
                   shown_address, fetched.error);
        co_await runtime::sleep_for(options.retry_after);
    }
    log::debug(k_background_target, "배경 이미지 다운로드 {} 바이트 ({})", body.size(),
               shown_address);
    const boost::system::error_code no_error;
    auto [ec] = co_await sender->async_send(no_error, std::move(body),
                                            boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
        log::debug(k_background_target, "배경 수신측 종료 — 루프 종료");
    }
}

std::shared_ptr<BackgroundState> start_background(runtime::Runtime& runtime,
                                                  const config::SharedConfig& config,
                                                  DownloadOptions options) {
    auto address = config.read([](const config::Config& c) { return c.background_image_url; });
    auto channel = std::make_shared<PictureChannel>(runtime.executor(), k_picture_queue_capacity);
    auto state = std::make_shared<BackgroundState>(channel);
    runtime::spawn(runtime.executor(),
                   download_background(std::move(address), std::move(channel), options),
                   "background download");
    return state;
}

}  // namespace vantora::ui
