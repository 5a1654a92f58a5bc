// GTK 3 + WebKitGTK 4.1 backend.
//
// Supports: one instance per user (a second launch activates the running one
// and becomes the "reopen" run event), web-view windows with every option of
// `WindowOptions` (overlay title area, initialization script at document start
// in the top frame, user agent, transparency, undecorated, keep-below, sticky,
// no focus on map, absolute positions), monitors with scale factor and work
// area, window events (close request with veto, moves, resizes, focus,
// destruction), run-on-main from any thread, XDG directories, the user's
// keyring as the secret store (gtk/keyring.cpp), downloads saved in the
// user's downloads folder under names that overwrite nothing (gtk/downloads.cpp),
// status items as application indicators (gtk/tray.cpp), opening addresses
// with the desktop's default handler, and restarting into a new executable
// (the single-instance name is released first).
//
// Not supported: a shadow switch (X11 windows without a compositor have none,
// and undecorated windows get none from the window manager); the activation
// policy, which has no equivalent here and is only recorded; activities,
// which are only tokens, since nothing here slows a background process down
// the way timer coalescing and napping do elsewhere.

#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gerror.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/keyring.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/native.hpp"
#include "platform/restart.hpp"
#include "support/redacted_output.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace whiskly::platform::gtk {

namespace {

// WHISKLY_CONSOLE=1 (any value but "0") has the web view write the pages'
// console lines to the terminal, for developers and the GUI tests. Off by
// default: desktop launchers send a program's output to the system journal.
// When on, what the web view's processes write passes through
// `support::redact_tokens`, since console lines quote addresses such as the
// realtime socket's, which carries the session token.
bool console_requested() {
    const char* value = std::getenv("WHISKLY_CONSOLE");
    return value && *value && std::string_view(value) != "0";
}

gint by_width(gconstpointer a, gconstpointer b) {
    return gdk_pixbuf_get_width(GDK_PIXBUF(a)) - gdk_pixbuf_get_width(GDK_PIXBUF(b));
}

// The application's icon for every window (and the About panel), from the
// PNG images compiled into the executable. An image that does not decode is
// left out. Smallest first: the X11 backend stops adding sizes to a window's
// icon property once it has grown large, and the small ones matter most to
// task bars and window lists.
void install_icons(const AppInfo& info) {
    GList* pixbufs = nullptr;
    for (auto image : info.icons) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            continue;
        bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()),
                                               image.size(), nullptr);
        if (gdk_pixbuf_loader_close(loader, nullptr) && written)
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                pixbufs = g_list_insert_sorted(pixbufs, g_object_ref(pixbuf), by_width);
        g_object_unref(loader);
    }
    if (pixbufs)
        gtk_window_set_default_icon_list(pixbufs);
    g_list_free_full(pixbufs, g_object_unref);
}

class GtkBackend final : public Backend {
public:
    Status init(const AppInfo& info) override {
        // Widget windows need absolute positions, which only X11 (also via
        // XWayland) gives a client.
        gdk_set_allowed_backends("x11,*");
        // Windows carry the identifier as their class (WM_CLASS on X11, the
        // app id on Wayland), which is how a desktop matches them with the
        // menu entry of the same name and shows its name and icon for them.
        g_set_prgname(info.identifier.c_str());
        if (!gtk_init_check(nullptr, nullptr))
            return std::unexpected(
                "cannot open a display. Whiskly is a desktop application: start it from a "
                "graphical session (DISPLAY or WAYLAND_DISPLAY must name a running display)");
        gdk_set_program_class(info.identifier.c_str());
        g_set_application_name(info.product_name.c_str());
        info_ = info;
        install_icons(info);
        if (console_requested()) {
            // Before any web process exists, so that they all inherit it.
            auto redacted = support::redact_children_standard_error();
            if (redacted)
                console_ = true;
            else
                std::fprintf(stderr, "whiskly: page console stays off: %s\n",
                             redacted.error().c_str());
        }
        return {};
    }

    int run(App& app, const std::function<Status()>& on_ready) override {
        app_ = &app;
        on_ready_ = &on_ready;
        application_ = gtk_application_new(info_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<GtkBackend*>(self)->activated();
                         }),
                         this);

        // Without a session bus the application cannot be unique; it still runs.
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
            std::fprintf(stderr, "whiskly: running without single-instance support: %s\n",
                         error ? error->message : "unknown error");
            g_clear_error(&error);
            g_object_unref(application_);
            application_ = gtk_application_new(info_.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
            g_signal_connect(application_, "activate",
                             G_CALLBACK(+[](GApplication*, gpointer self) {
                                 static_cast<GtkBackend*>(self)->activated();
                             }),
                             this);
        }
        install_menu_action();
        int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
        g_object_unref(application_);
        application_ = nullptr;
        if (setup_failed_)
            return 1;
        return exit_code_.value_or(status);
    }

    void quit(int code) override {
        if (!exit_code_)
            exit_code_ = code;
        if (application_)
            g_application_quit(G_APPLICATION(application_));
    }

    Result<std::shared_ptr<Window>> create_window(App& app, const WindowOptions& options) override {
        if (!application_)
            return std::unexpected("the event loop is not running");
        WebKitWebView* related = nullptr;
        if (!options.share_process_with.empty())
            if (auto other = std::dynamic_pointer_cast<GtkWebWindow>(app.window(options.share_process_with)))
                related = other->web_view();
        auto window = GtkWebWindow::create(app, GTK_APPLICATION(application_), web_context(), related,
                                           options, console_);
        if (menu_)
            window->set_app_menu(*menu_);
        return std::shared_ptr<Window>(window);
    }

    void run_on_main(std::function<void()> task) override {
        auto* boxed = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void set_activation_policy(ActivationPolicy) override {}

    Status set_menu(App& app, const Menu& menu) override {
        menu_ = menu;
        for (const auto& window : app.windows())
            if (auto* web = dynamic_cast<GtkWebWindow*>(window.get()))
                web->set_app_menu(menu);
        return {};
    }

    Result<std::shared_ptr<TrayItem>> create_tray(App& app, const TrayOptions& options) override {
        return gtk::create_tray(app, options);
    }

    ActivityToken begin_activity(const std::string&) override { return ++last_activity_; }
    void end_activity(ActivityToken) override {}

    Result<std::filesystem::path> base_dir(std::string_view kind) const override {
        const char* dir = kind == "data"     ? g_get_user_data_dir()
                          : kind == "config" ? g_get_user_config_dir()
                          : kind == "state"  ? g_get_user_state_dir()
                          : kind == "cache"  ? g_get_user_cache_dir()
                                             : nullptr;
        if (!dir || !*dir)
            return std::unexpected("no " + std::string(kind) + " directory for this user");
        return std::filesystem::path(dir);
    }

    Result<std::unique_ptr<SecretStore>> open_secret_store(const AppInfo& info) override {
        return open_keyring(info);
    }

    // The desktop's default handler for the address's scheme, started with
    // the address as its one argument; no shell ever sees it.
    Status open_uri(const std::string& uri) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
            return std::unexpected(message_of(error, "no application opens this address"));
        return {};
    }

    Status restart(const std::filesystem::path& executable) override {
        if (::access(executable.c_str(), X_OK) != 0)
            return std::unexpected("cannot start " + executable.string() + ": " + std::strerror(errno));
        release_instance_name();
        // The pages' console, when it is on, goes through a thread of this
        // process that the exec ends.
        support::restore_standard_error();
        return exec_replacing(executable);
    }

private:
    // The bus only frees a name once it notices that its owner's connection
    // closed, which may be after the next run asks for it: that run would
    // then find "itself" running, hand over to it and quit. Releasing it
    // first, and waiting for the answer, leaves the name free for the exec.
    void release_instance_name() {
        if (!application_)
            return;
        GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
        if (!bus)
            return;
        GVariant* answer = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", info_.identifier.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (answer)
            g_variant_unref(answer);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }

    // "app.menu" with a menu identifier: what the shell's menus do when an
    // entry is chosen, also reachable from the desktop (the action is exported
    // on the session bus like every action of the application).
    void install_menu_action() {
        GSimpleAction* action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
        g_signal_connect(action, "activate",
                         G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                             auto* backend = static_cast<GtkBackend*>(self);
                             if (backend->started_ && parameter)
                                 backend->app_->dispatch_menu_event(
                                     g_variant_get_string(parameter, nullptr));
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
        g_object_unref(action);
    }

    void activated() {
        if (started_) {
            app_->dispatch_run_event(run_event::Reopen{});
            return;
        }
        started_ = true;
        // The shell lives on without windows (in the tray); only Quit ends it.
        g_application_hold(G_APPLICATION(application_));
        if (auto ready = (*on_ready_)(); !ready) {
            setup_failed_ = true;
            g_application_quit(G_APPLICATION(application_));
        }
    }

    // All windows share one web context so that pages of the app server share
    // their storage, kept in the application's own directories.
    WebKitWebContext* web_context() {
        if (context_)
            return context_;
        auto data = app_->data_dir();
        auto cache = app_->cache_dir();
        std::string data_dir = data ? (*data / "webkit").string() : std::string();
        std::string cache_dir = cache ? (*cache / "webkit").string() : std::string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
            "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // The pages are the app's own; nothing they load should be cached across
        // bundle updates.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        save_downloads_to_the_downloads_folder(context_);
        return context_;
    }

    AppInfo info_;
    App* app_ = nullptr;
    const std::function<Status()>* on_ready_ = nullptr;
    GtkApplication* application_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::optional<int> exit_code_;
    std::optional<Menu> menu_;
    bool started_ = false;
    bool setup_failed_ = false;
    bool console_ = false;
    ActivityToken last_activity_ = 0;
};

} // namespace

} // namespace whiskly::platform::gtk

namespace whiskly::platform {
std::unique_ptr<Backend> native_backend() { return std::make_unique<gtk::GtkBackend>(); }
} // namespace whiskly::platform
