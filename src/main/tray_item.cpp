#include "main/tray_item.hpp"

#include "app/viewport.hpp"
#include "log/log.hpp"
#include "ui/image.hpp"

namespace vantora::main {
namespace {
constexpr const char* k_target = "VantoraHelper";
/// The icon's side in points.
constexpr int k_icon_side = 22;
}  // namespace

std::unique_ptr<platform::Tray> create_tray_item(std::shared_ptr<platform::MenuEventQueue> events,
                                                 std::span<const std::uint8_t> logo_png,
                                                 float scale) {
    platform::TraySpec spec;
    spec.tool_tip = "Vantora Helper";
    spec.items = {{platform::k_menu_show_id, "창 보이기"}, {platform::k_menu_quit_id, "종료"}};
    auto logo = ui::decode_rgba(logo_png);
    if (!logo) {
        log::warn(k_target, "메뉴바 아이콘 생성 실패: {}", logo.error());
        return nullptr;
    }
    const int side = app::to_pixels(k_icon_side, scale);
    auto size = ui::fit_into({logo->width, logo->height}, {side, side});
    spec.icon = ui::resize_lanczos3(*logo, size);
    auto tray = platform::create_tray(spec, std::move(events));
    if (!tray) {
        log::warn(k_target, "메뉴바 아이콘 생성 실패: {}", tray.error());
        return nullptr;
    }
    log::info(k_target, "메뉴바 아이콘 생성 완료");
    return std::move(*tray);
}

}  // namespace vantora::main
