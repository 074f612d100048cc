// The login item as an XDG autostart entry: ${XDG_CONFIG_HOME:-~/.config}/autostart/<id>.desktop
// whose Exec runs this very binary.
#include "platform/login_item.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "files/file.hpp"
#include "platform/linux/desktop_entry.hpp"
#include "platform/programs.hpp"

namespace vantora::platform {
namespace {

namespace fs = std::filesystem;
constexpr const char* k_entry_name = "kr.vantora.VantoraHelper.desktop";
// Ours is a few lines; anything near this is not an autostart entry.
constexpr std::size_t k_max_entry_size = 64 * 1024;

std::optional<fs::path> autostart_folder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        return fs::path(xdg) / "autostart";
    }
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return fs::path(home) / ".config" / "autostart";
    }
    return std::nullopt;
}

/// What the entry starts: the command a user starts, also when the desktop agent registers it.
std::optional<std::string> running_binary() {
    auto program = launcher_program(running_program());
    if (program.empty()) {
        return std::nullopt;
    }
    return program.string();
}

std::string os_text(const std::error_code& ec) {
    return ec.message();
}

class XdgAutostartItem final : public LoginItem {
  public:
    XdgAutostartItem(fs::path folder, std::string program)
        : m_folder(std::move(folder)), m_program(std::move(program)) {}

    LoginItemStatus status() override {
        // A FIFO or a huge file there is not our entry, and must not hold the caller up.
        const auto read = vantora::files::read_regular_file(entry_path(), k_max_entry_size);
        if (!read) {
            return read.error() == std::errc::no_such_file_or_directory ||
                           read.error() == std::errc::not_a_directory
                       ? LoginItemStatus::not_registered
                       : LoginItemStatus::other;
        }
        const auto& content = *read;
        auto hidden = desktop_entry::find_value(content, "Hidden");
        auto enabled = desktop_entry::find_value(content, "X-GNOME-Autostart-enabled");
        if ((hidden && *hidden == "true") || (enabled && *enabled == "false")) {
            return LoginItemStatus::other;
        }
        auto exec = desktop_entry::find_value(content, "Exec");
        auto args = exec ? desktop_entry::parse_exec(*exec) : std::nullopt;
        if (args && args->size() == 1 && args->front() == m_program) {
            return LoginItemStatus::enabled;
        }
        return LoginItemStatus::other;
    }

    Result<void, std::string> register_item() override {
        auto exec = desktop_entry::exec_value(m_program);
        if (!exec) {
            return std::string("실행 파일 경로를 자동 시작 항목에 쓸 수 없음");
        }
        std::error_code ec;
        fs::create_directories(m_folder, ec);
        if (ec) {
            return os_text(ec);
        }
        std::string content =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vantora Helper\n"
            "Exec=" +
            *exec +
            "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
        // Written beside the entry and renamed over it, so a crash never leaves half an entry.
        if (auto replaced = vantora::files::replace_file(entry_path(), content, 0644); !replaced) {
            return os_text(replaced.error().error);
        }
        return {};
    }

    Result<void, std::string> unregister_item() override {
        std::error_code ec;
        fs::remove(entry_path(), ec);
        if (ec) {
            return os_text(ec);
        }
        return {};
    }

  private:
    fs::path entry_path() const { return m_folder / k_entry_name; }

    fs::path m_folder;
    std::string m_program;
};

}  // namespace

std::unique_ptr<LoginItem> main_login_item() {
    auto folder = autostart_folder();
    auto program = running_binary();
    if (!folder || !program) {
        return nullptr;
    }
    return std::make_unique<XdgAutostartItem>(std::move(*folder), std::move(*program));
}

std::string login_item_unavailable_text() {
    return "XDG 자동 시작 폴더를 사용할 수 없음 (HOME 또는 XDG_CONFIG_HOME 필요)";
}

}  // namespace vantora::platform
