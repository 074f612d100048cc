#pragma once
// The window's background picture: a download task on the runtime fetches the configured
// picture once and hands the raw bytes over a small queue to the window, which recognises the
// format, decodes the bytes and uploads them as a texture in its own frame. Until that has
// happened the window draws its built-in picture. Nothing is written to disk.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/tray.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace vantora::ui {

inline constexpr std::string_view k_background_target = "VantoraHelper::ui::background";
/// The name the uploaded texture is registered under (also its GL debug label).
inline constexpr std::string_view k_background_texture_name = "vantora_background";

// ---- Recognising and decoding the downloaded bytes (pure, no GPU) ----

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

// ---- Drawing geometry ----

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// Where a picture of `picture_width` x `picture_height` pixels goes inside `window`: scaled by
/// s = min(W / w, H / h) and centred. An empty picture gets an empty rectangle at the centre.
Rect fit_centred(Rect window, int picture_width, int picture_height);

// ---- The texture ----

/// An uploaded picture: the toolkit's texture identity and the size in pixels.
struct Texture {
    std::uintptr_t id = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Texture&, const Texture&) = default;
};

/// Where textures are made and freed: the window's GPU context (OpenGL in the window, a fake
/// in tests). Called on the main thread only.
class TextureStore {
  public:
    virtual ~TextureStore() = default;
    /// Uploads the picture with linear filtering; the failure side names the reason.
    virtual Result<Texture, std::string> upload(const platform::RgbaImage& picture,
                                                std::string_view name) = 0;
    virtual void release(const Texture& texture) = 0;
};

/// The OpenGL store of the window: GL_RGBA8 textures, linear min and mag filters. Needs the
/// window's GL context to be current.
class GlTextureStore final : public TextureStore {
  public:
    Result<Texture, std::string> upload(const platform::RgbaImage& picture,
                                        std::string_view name) override;
    void release(const Texture& texture) override;
};

// ---- Shared state and the download task ----

/// Byte buffers from the download task to the window.
using PictureChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
inline constexpr std::size_t k_picture_queue_capacity = 2;

/// Shared between the window (receiving end, texture) and the download task (which holds only
/// the channel's sending side). Destroying it closes the queue, which ends a task still
/// waiting to deliver.
class BackgroundState {
  public:
    explicit BackgroundState(std::shared_ptr<PictureChannel> channel);
    ~BackgroundState();
    BackgroundState(const BackgroundState&) = delete;
    BackgroundState& operator=(const BackgroundState&) = delete;

    /// The per-frame step: takes every waiting buffer in arrival order without waiting; each
    /// good picture replaces (and frees) the texture, each bad one is logged and dropped.
    void intake(TextureStore& store);

    /// The downloaded picture; nullopt while the built-in picture is to be drawn.
    std::optional<Texture> texture() const;

    /// Frees the texture before the GPU context goes away (end of the event loop).
    void release_texture(TextureStore& store);

  private:
    mutable std::mutex m_receiver_mutex;
    std::shared_ptr<PictureChannel> m_receiver;
    mutable std::mutex m_texture_mutex;
    std::optional<Texture> m_texture;
};

struct DownloadOptions {
    /// Total time for one request.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    /// Wait before the next attempt after a failed one.
    std::chrono::milliseconds retry_after{std::chrono::seconds(60)};
};

/// The download task: fetches `address` until one fetch succeeds (waiting `retry_after` after
/// each failure), puts the body into the queue and ends. An address that is empty after
/// trimming makes no request at all.
runtime::Task<void> download_background(std::string address, std::shared_ptr<PictureChannel> sender,
                                        DownloadOptions options = {});

/// Reads `background_image_url`, builds the state with an empty texture and starts the
/// download task on the runtime.
std::shared_ptr<BackgroundState> start_background(runtime::Runtime& runtime,
                                                  const config::SharedConfig& config,
                                                  DownloadOptions options = {});

}  // namespace vantora::ui
