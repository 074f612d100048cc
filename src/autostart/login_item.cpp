#include "autostart/login_item.hpp"

#include "log/log.hpp"
#include "platform/login_item.hpp"

namespace vantora::autostart {
namespace {
constexpr const char* k_target = "VantoraHelper::autostart";
}

Result<void, std::string> enable_launch_at_login() {
    auto item = platform::main_login_item();
    if (!item) {
        return platform::login_item_unavailable_text();
    }
    if (item->status() == platform::LoginItemStatus::enabled) {
        log::debug(k_target, "이미 로그인 항목으로 등록됨");
        return {};
    }
    auto registered = item->register_item();
    if (registered) {
        log::info(k_target, "로그인 항목 등록 성공 (SMAppService)");
        return {};
    }
    log::warn(k_target, "로그인 항목 등록 실패: {}", registered.error());
    return registered.error();
}

void disable_launch_at_login() {
    auto item = platform::main_login_item();
    if (!item || item->status() == platform::LoginItemStatus::not_registered) {
        return;
    }
    auto removed = item->unregister_item();
    if (removed) {
        log::info(k_target, "로그인 항목 해제 성공");
    } else {
        log::warn(k_target, "로그인 항목 해제 실패: {}", removed.error());
    }
}

}  // namespace vantora::autostart
