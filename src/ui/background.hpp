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
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "ui/geometry.hpp"
#include "ui/image.hpp"
#include "ui/picture_format.hpp"
#include "ui/texture_store.hpp"

namespace vantora::ui {

inline constexpr std::string_view k_background_target = "VantoraHelper::ui::background";
/// The name the uploaded texture is registered under (also its GL debug label).
inline constexpr std::string_view k_background_texture_name = "vantora_background";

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
    /// good picture replaces (and frees) the texture, each bad one is logged and dropped. After
    /// release_texture() the last good picture is uploaded again from its kept bytes.
    ///
    /// `window`: the window's size in pixels. A picture that would be drawn smaller than it is
    /// is resampled from its full resolution to the size it is drawn at (the texture holds no
    /// pixel the screen cannot show); a smaller one is uploaded as it is. {}: as decoded.
    void intake(TextureStore& store, Size window = {});

    /// The downloaded picture; nullopt while the built-in picture is to be drawn.
    std::optional<Texture> texture() const;

    /// Frees the texture before the GPU context goes away (the window hidden, or the end of the
    /// event loop). The downloaded bytes stay for the next intake().
    void release_texture(TextureStore& store);

  private:
    mutable std::mutex m_receiver_mutex;
    std::shared_ptr<PictureChannel> m_receiver;
    mutable std::mutex m_texture_mutex;
    std::optional<Texture> m_texture;
    /// The last picture that decoded and uploaded, as downloaded (main thread only): a few
    /// hundred kilobytes instead of a second download when the window is shown again.
    std::string m_kept_bytes;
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
