// Status items on Ayatana application indicators.
//
// Supports: a fixed icon (written once per start to the cache directory,
// since an indicator names its icon by theme path and name rather than
// carrying pixels), a label beside it, a tooltip (the indicator's title,
// which hosts show on hover), a flat menu of plain items and separators.
//
// Not supported: a template icon that the system tints; the icon is drawn
// white with a dark rim so that it reads on light and dark panels alike.

#include "platform/gtk/tray.hpp"

#include "platform/gtk/gerror.hpp"
#include "platform/gtk/menu_builder.hpp"
#include "support/atomic_file.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <string>

namespace whiskly::platform::gtk {

namespace {

// Decodes the whole image, which the header check before could not vouch for.
Status decodes_as_icon(std::span<const std::byte> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return std::unexpected("this system cannot decode PNG images");
    GError* error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                           png.size(), &error);
    // Closed in any case; its error only counts when the bytes went in.
    bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    bool ok = written && closed;
    std::string why = message_of(error, "");
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    bool fits = pixbuf && gdk_pixbuf_get_width(pixbuf) == int(tray_icon_size) &&
                gdk_pixbuf_get_height(pixbuf) == int(tray_icon_size) &&
                gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4;
    g_object_unref(loader);
    if (!ok)
        return std::unexpected("the tray icon does not decode: " + why);
    if (!fits)
        return std::unexpected("the tray icon does not decode as a " + std::to_string(tray_icon_size) +
                               "x" + std::to_string(tray_icon_size) + " RGBA image");
    return {};
}

class IndicatorTray final : public TrayItem {
public:
    IndicatorTray(App& app, std::string id, AppIndicator* indicator)
        : app_(app), id_(std::move(id)), indicator_(indicator) {}

    ~IndicatorTray() override {
        g_object_unref(indicator_);
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
    }

    const std::string& id() const override { return id_; }

    Status set_menu(const std::vector<TrayEntry>& entries) override {
        GtkWidget* menu = build_flat_menu(app_, entries);
        g_object_ref_sink(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        // The replaced menu and the closures of its items go now; each
        // update with other entries would otherwise leave one behind.
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
        menu_ = menu;
        return {};
    }

    Status set_title(const std::optional<std::string>& title) override {
        // An empty label is how an indicator drops its label.
        app_indicator_set_label(indicator_, title ? title->c_str() : "", "");
        return {};
    }

    Status set_tooltip(const std::string& tooltip) override {
        app_indicator_set_title(indicator_, tooltip.c_str());
        return {};
    }

private:
    App& app_;
    std::string id_;
    AppIndicator* indicator_;
    GtkWidget* menu_ = nullptr;
};

} // namespace

Result<std::shared_ptr<TrayItem>> create_tray(App& app, const TrayOptions& options) {
    if (auto decoded = decodes_as_icon(options.icon_png); !decoded)
        return std::unexpected(decoded.error());

    auto cache = app.cache_dir();
    if (!cache)
        return std::unexpected("no place for the tray icon: " + cache.error());
    const auto folder = *cache / "tray";
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        return std::unexpected("cannot make the tray icon's folder " + folder.string() + ": " +
                               made.message());
    // Named after the application as well, so that a host which looks in
    // its own icon theme first never finds another program's icon.
    const std::string icon_name = app.info().identifier + "-" + options.id;
    std::string_view bytes(reinterpret_cast<const char*>(options.icon_png.data()), options.icon_png.size());
    if (auto written = support::write_file_atomically(folder / (icon_name + ".png"), bytes, 0644); !written)
        return std::unexpected("cannot write the tray icon: " + written.error());

    AppIndicator* indicator =
        app_indicator_new_with_path(icon_name.c_str(), icon_name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (!indicator)
        return std::unexpected("the tray item could not be created");
    // A new indicator is passive, which hosts hide.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    auto tray = std::make_shared<IndicatorTray>(app, options.id, indicator);
    if (auto menu = tray->set_menu(options.menu); !menu)
        return std::unexpected(menu.error());
    return std::shared_ptr<TrayItem>(tray);
}

} // namespace whiskly::platform::gtk
