#include "ui/background.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "log/log.hpp"
#include "runtime/timing.hpp"
#include "text/ascii.hpp"

namespace vantora::ui {
namespace {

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
    const http::RequestOptions options{.read_body_on_error = false,
                                       .max_body = http::k_picture_body_limit};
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

void BackgroundState::intake(TextureStore& store, Size window) {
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
    bool released = false;
    {
        std::lock_guard lock(m_texture_mutex);
        released = !m_texture.has_value();
    }
    if (arrived.empty() && released && !m_kept_bytes.empty()) {
        arrived.push_back(std::exchange(m_kept_bytes, {}));
    }
    for (auto& bytes : arrived) {
        auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        auto picture = decode_background(span);
        if (!picture) {
            log::warn(k_background_target, "이미지 디코딩 실패: {}", picture.error());
            continue;
        }
        const Size drawn = fit_into({picture->width, picture->height}, window);
        if (window.width > 0 && window.height > 0 && drawn.width < picture->width) {
            *picture = resize_lanczos3(*picture, drawn);
        }
        auto texture = store.upload(*picture, k_background_texture_name);
        if (!texture) {
            log::warn(k_background_target, "이미지 디코딩 실패: {}", texture.error());
            continue;
        }
        m_kept_bytes = std::move(bytes);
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
    if (text::trim_ascii(address).empty()) {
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
