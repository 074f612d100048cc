#pragma once
// The pictures built into the agent, as the window draws them: each is decoded and uploaded
// once, on first use, under its byte-image identifier ("bytes://../resources/<name>").
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/background.hpp"

namespace vantora::app {

inline constexpr std::string_view k_window_background_picture = "scene1_background.png";
inline constexpr std::string_view k_complaint_picture = "menu_complaint.png";
inline constexpr std::string_view k_ftp_picture = "menu_ftp.png";
inline constexpr std::string_view k_scan_picture = "menu_scan.png";

/// The identifier a picture is known by in the window ("bytes://../resources/menu_ftp.png").
std::string picture_identifier(std::string_view name);

/// The name of a picture's double-size drawing: "menu_ftp@2x.png" for "menu_ftp.png".
std::string double_size_name(std::string_view name);

class EmbeddedPictures {
  public:
    /// `store` null: no picture is ever drawn (the window works without them).
    explicit EmbeddedPictures(std::shared_ptr<ui::TextureStore> store);
    ~EmbeddedPictures();
    EmbeddedPictures(const EmbeddedPictures&) = delete;
    EmbeddedPictures& operator=(const EmbeddedPictures&) = delete;

    /// The picture's texture at the density set; nullopt when it cannot be decoded or uploaded
    /// (logged once). Main thread, with the window's GPU context current.
    std::optional<ui::Texture> texture(std::string_view name);

    /// Pixels per point the textures are made for. Above 1 a picture comes from its double-size
    /// drawing ("<name>@2x.png"), resampled down to the density unless that is 2; at 1 (or
    /// without a double-size drawing) from the picture itself. A change frees the textures.
    void set_density(float density);

    /// Frees every texture (before the GPU context goes away).
    void release();

  private:
    std::shared_ptr<ui::TextureStore> m_store;
    float m_density = 1;
    /// nullopt entries: tried and failed, not tried again.
    std::map<std::string, std::optional<ui::Texture>, std::less<>> m_textures;
};

}  // namespace vantora::app
