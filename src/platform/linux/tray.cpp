// The status item as an Ayatana AppIndicator (StatusNotifierItem, with the XEmbed tray as the
// library's own fallback) carrying a GTK menu.
#include "platform/tray.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stb_image_write.h>

#include <filesystem>
#include <string>

namespace vantora::platform {
namespace {

constexpr const char* k_indicator_id = "kr.vantora.VantoraHelper";
constexpr const char* k_icon_name = "vantora-helper-tray";

struct ItemBinding {
    std::string id;
    std::shared_ptr<MenuEventQueue> events;
    GtkWidget* widget = nullptr;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<ItemBinding*>(data);
    binding->events->push(binding->id);
}

class AppIndicatorTray final : public Tray {
  public:
    ~AppIndicatorTray() override {
        if (m_menu) {
            for (auto& item : m_items) {
                g_signal_handlers_disconnect_by_data(item->widget, item.get());
            }
        }
        if (m_indicator) {
            g_object_unref(m_indicator);
        }
        if (m_menu) {
            gtk_widget_destroy(m_menu);
            g_object_unref(m_menu);
        }
        if (!m_icon_folder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_icon_folder, ec);
        }
    }

    bool activate_item(std::string_view id) override {
        for (auto& item : m_items) {
            if (item->id == id) {
                gtk_menu_item_activate(GTK_MENU_ITEM(item->widget));
                return true;
            }
        }
        return false;
    }

    Result<void, std::string> set_icon(const RgbaImage& icon) override {
        const auto previous = m_icon_name;
        if (auto written = write_icon(icon); !written) {
            return written;
        }
        // A new name: hosts and GTK's icon theme keep an icon by its name, and AppIndicator
        // tells hosts of a change only when the name changes.
        gtk_icon_theme_rescan_if_needed(gtk_icon_theme_get_default());
        // Through the property, as at construction: no setter of the library's that a later
        // release may deprecate.
        g_object_set(m_indicator, "icon-name", m_icon_name.c_str(), nullptr);
        std::error_code ec;
        std::filesystem::remove(icon_file(previous), ec);
        return {};
    }

    Result<void, std::string> build(const TraySpec& spec, std::shared_ptr<MenuEventQueue> events) {
        m_menu = gtk_menu_new();
        g_object_ref_sink(m_menu);
        for (const auto& item : spec.items) {
            auto binding = std::make_unique<ItemBinding>();
            binding->id = item.id;
            binding->events = events;
            binding->widget = gtk_menu_item_new_with_label(item.text.c_str());
            g_signal_connect(binding->widget, "activate", G_CALLBACK(on_item_activate),
                             binding.get());
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), binding->widget);
            m_items.push_back(std::move(binding));
        }
        gtk_widget_show_all(m_menu);

        // AppIndicator takes icons by name from a theme folder, so the pixels go to a private
        // folder as a PNG.
        GError* error = nullptr;
        gchar* folder = g_dir_make_tmp("vantora-tray-XXXXXX", &error);
        if (!folder) {
            std::string text = error ? error->message : "임시 폴더를 만들 수 없음";
            g_clear_error(&error);
            return text;
        }
        m_icon_folder = folder;
        g_free(folder);
        if (auto written = write_icon(spec.icon); !written) {
            return written;
        }

        // Without a StatusNotifier host AppIndicator falls back to a GtkStatusIcon and looks
        // for this folder on the default theme's search path; its loop (0.5.92) reads past the
        // end of the path list unless it finds the folder there. Put there first, the folder is
        // found inside the list.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), m_icon_folder.c_str());
        // The object made with its construct properties, as app_indicator_new_with_path() does:
        // 0.5.94 (Debian 13) marks both constructors deprecated and has no other, 0.5.92 has the
        // same properties. The category property takes the enum value's nick.
        m_indicator = static_cast<AppIndicator*>(g_object_new(
            APP_INDICATOR_TYPE, "id", k_indicator_id, "category", "ApplicationStatus", "icon-name",
            m_icon_name.c_str(), "icon-theme-path", m_icon_folder.c_str(), nullptr));
        if (!m_indicator) {
            return std::string("AppIndicator 를 만들 수 없음");
        }
        // The title is what StatusNotifier hosts show as the item's tool tip.
        app_indicator_set_title(m_indicator, spec.tool_tip.c_str());
        app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

  private:
    std::filesystem::path icon_file(const std::string& name) const {
        return m_icon_folder / (name + ".png");
    }

    // Writes `icon` into the icon folder under a name not used before, which becomes the
    // current one.
    Result<void, std::string> write_icon(const RgbaImage& icon) {
        if (icon.width <= 0 || icon.height <= 0 ||
            icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
            return std::string("아이콘 픽셀 데이터가 올바르지 않음");
        }
        auto name = std::string(k_icon_name) + "-" + std::to_string(++m_icons_written);
        const auto file = icon_file(name);
        if (!stbi_write_png(file.c_str(), icon.width, icon.height, 4, icon.pixels.data(),
                            icon.width * 4)) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
            return std::string("아이콘 파일을 쓸 수 없음: ") + file.string();
        }
        m_icon_name = std::move(name);
        return {};
    }

    GtkWidget* m_menu = nullptr;
    AppIndicator* m_indicator = nullptr;
    std::vector<std::unique_ptr<ItemBinding>> m_items;
    std::filesystem::path m_icon_folder;
    std::string m_icon_name;
    int m_icons_written = 0;
};

}  // namespace

Result<std::unique_ptr<Tray>, std::string> create_tray(const TraySpec& spec,
                                                       std::shared_ptr<MenuEventQueue> events) {
    auto tray = std::make_unique<AppIndicatorTray>();
    if (auto built = tray->build(spec, std::move(events)); !built) {
        return built.error();
    }
    return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace vantora::platform
