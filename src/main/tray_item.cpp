/*
 * Builds the status item with its two menu entries and redraws its icon when the content scale
 * changes. Both paths render the icon from the PNG logo through one helper, and both turn failures
 * into logged warnings instead of passing an error on.
 */
#include "main/tray_item.hpp"

#include "app/viewport.hpp"
#include "log/log.hpp"
#include "ui/image.hpp"

namespace vantora::main {
namespace {
constexpr const char* k_target = "VantoraHelper";
/// The icon's side in points.
constexpr int k_icon_side = 22;

// Decodes the PNG on each call, so a new scale resamples the full-size logo, not an already
// shrunken icon.
Result<platform::RgbaImage, std::string> draw_icon(std::span<const std::uint8_t> logo_png,
                                                   float scale) {
    auto logo = ui::decode_rgba(logo_png);
    if (!logo) {
        return logo.error();
    }
    // The side grows with the scale: 22 points at scale 2 make a box of 44 pixels.
    const int side = app::to_pixels(k_icon_side, scale);
    auto size = ui::fit_into({logo->width, logo->height}, {side, side});
    return ui::resize_lanczos3(*logo, size);
}
}  // namespace

// Null means the icon or the tray could not be made, so callers must check before using the
// result.
std::unique_ptr<platform::Tray> create_tray_item(std::shared_ptr<platform::MenuEventQueue> events,
                                                 std::span<const std::uint8_t> logo_png,
                                                 float scale) {
    platform::TraySpec spec;
    spec.tool_tip = "Vantora Helper";
    spec.items = {{platform::k_menu_show_id, "창 보이기"}, {platform::k_menu_quit_id, "종료"}};
    auto icon = draw_icon(logo_png, scale);
    if (!icon) {
        log::warn(k_target, "메뉴바 아이콘 생성 실패: {}", icon.error());
        return nullptr;
    }
    spec.icon = std::move(*icon);
    auto tray = platform::create_tray(spec, std::move(events));
    if (!tray) {
        log::warn(k_target, "메뉴바 아이콘 생성 실패: {}", tray.error());
        return nullptr;
    }
    log::info(k_target, "메뉴바 아이콘 생성 완료");
    return std::move(*tray);
}

// If drawing fails, set_icon is never called and the tray is left untouched.
void rescale_tray_item(platform::Tray& tray, std::span<const std::uint8_t> logo_png, float scale) {
    auto icon = draw_icon(logo_png, scale);
    if (icon) {
        if (auto set = tray.set_icon(*icon); !set) {
            log::warn(k_target, "메뉴바 아이콘을 새 배율로 바꾸지 못함: {}", set.error());
        }
    } else {
        log::warn(k_target, "메뉴바 아이콘을 새 배율로 바꾸지 못함: {}", icon.error());
    }
}

}  // namespace vantora::main
