#include "platform/gtk/gtk_window.hpp"

#include "platform/gtk/menu_builder.hpp"
#include "platform/page_bridge.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace whiskly::platform::gtk {

namespace {

// The overlay title area: the window buttons float over the top right corner
// of the page on a transparent header bar, and pressing the header bar's empty
// space moves the window as a title bar would.
constexpr const char* overlay_css =
    ".whiskly-overlay-titlebar { background: transparent; border: none; box-shadow: none;"
    " min-height: 0; padding: 4px 6px; }"
    ".whiskly-no-titlebar, .whiskly-no-titlebar.titlebar { min-height: 0; padding: 0; margin: 0;"
    " border: none; background: none; box-shadow: none; }"
    // Without a compositor GTK frames client-decorated windows with a solid
    // border outside the page; the page is the window here, edge to edge.
    "window.solid-csd decoration { margin: 0; padding: 0; border: none; box-shadow: none; }";

// How the web view draws. By default it composites nothing on the GPU: the
// pages animate a few small canvases and fade by opacity, which the engine's
// own painter redraws in a corner of the window, while accelerated compositing
// draws the whole window again through GL on every changed frame. Where GL is
// software-rendered (virtual machines, remote desktops, older or unsupported
// graphics) that costs a fifth of a core for a blinking cat instead of a few
// per cent. WHISKLY_GPU_COMPOSITING=1
// (any value but "0") leaves the choice to the engine again, for comparing and
// for a driver where its painter misbehaves.
WebKitHardwareAccelerationPolicy drawing_policy(WebKitHardwareAccelerationPolicy engine_default) {
    const char* value = std::getenv("WHISKLY_GPU_COMPOSITING");
    if (value && *value && std::string_view(value) != "0")
        return engine_default;
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void install_overlay_style() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, overlay_css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

GtkWidget* overlay_title_area(GtkWidget* window, GtkWidget** menu_button) {
    install_overlay_style();
    GtkWidget* bar = gtk_header_bar_new();
    // Where GNOME users look for an application's menu: a button beside the
    // window buttons.
    *menu_button = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(*menu_button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_button_set_relief(GTK_BUTTON(*menu_button), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(*menu_button, "Menu");
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), *menu_button);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // An empty custom title keeps the product name out of the title area.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(nullptr));
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "whiskly-overlay-titlebar");

    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_container_add(GTK_CONTAINER(box), bar);
    gtk_widget_set_halign(box, GTK_ALIGN_END);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    g_signal_connect(box, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer window) -> gboolean {
                         if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS)
                             return FALSE;
                         gtk_window_begin_move_drag(GTK_WINDOW(window), event->button,
                                                    int(event->x_root), int(event->y_root),
                                                    event->time);
                         return TRUE;
                     }),
                     window);
    return box;
}

PhysicalSize physical(int width, int height, int scale) {
    return {uint32_t(std::max(0, width * scale)), uint32_t(std::max(0, height * scale))};
}

int logical(int64_t value, int scale) {
    return int(std::floor(double(value) / double(scale)));
}

// The window's area as a rounded rectangle of `radius`, one run of rows per
// step of the corners' curve (X shapes are made of rectangles).
cairo_region_t* rounded_region(int width, int height, double radius) {
    radius = std::min({radius, width / 2.0, height / 2.0});
    cairo_region_t* region = cairo_region_create();
    auto inset_at = [&](int row) {
        double from_edge = std::min(row + 0.5, height - row - 0.5);
        if (from_edge >= radius)
            return 0;
        double dy = radius - from_edge;
        return int(std::ceil(radius - std::sqrt(radius * radius - dy * dy) - 0.5));
    };
    for (int row = 0; row < height;) {
        int inset = inset_at(row);
        int end = row + 1;
        while (end < height && inset_at(end) == inset)
            ++end;
        cairo_rectangle_int_t band{inset, row, std::max(0, width - 2 * inset), end - row};
        cairo_region_union_rectangle(region, &band);
        row = end;
    }
    return region;
}

// Cuts an undecorated window to its rounded card when no compositor can
// blend its transparent corners with what lies below.
void shape_when_not_composited(GtkWidget* window, double radius) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (radius <= 0 || gdk_screen_is_composited(screen)) {
        gtk_widget_shape_combine_region(window, nullptr);
        return;
    }
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    if (width <= 0 || height <= 0)
        return;
    cairo_region_t* region = rounded_region(width, height, radius);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
}

} // namespace

std::shared_ptr<GtkWebWindow> GtkWebWindow::create(App& app, GtkApplication* application,
                                                   WebKitWebContext* context, WebKitWebView* related,
                                                   const WindowOptions& options, bool console) {
    auto self = std::shared_ptr<GtkWebWindow>(new GtkWebWindow(app, options.label));
    self->bridge_origin_ = url_origin(options.url);
    self->initialization_script_ = options.initialization_script;

    GtkWidget* window = gtk_application_window_new(application);
    self->window_ = window;
    g_object_ref(window);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), int(std::lround(options.inner_size.width)),
                                int(std::lround(options.inner_size.height)));
    if (options.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = int(std::lround(options.min_inner_size->width));
        geometry.min_height = int(std::lround(options.min_inner_size->height));
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), options.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(window), options.always_on_bottom);
    if (options.visible_on_all_workspaces)
        gtk_window_stick(GTK_WINDOW(window));
    if (!options.focused) {
        gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    }
    if (!options.decorations && options.always_on_bottom) {
        // Desktop ornaments stay out of the task switcher and pager.
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    }
    if (options.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    self->content_ = webkit_user_content_manager_new();
    self->connect_bridge();
    self->install_page_scripts();
    // These windows only ever show the app's own pages, and a focus session that
    // is still running after a restart (or started from a widget) must bring its
    // ambient sound back without waiting for a click in the page.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // A related view takes its context from the view it is related to, and
    // runs its pages in that view's web process; its scripts stay its own.
    auto* view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                               self->content_, "website-policies", policies, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                               self->content_, "website-policies", policies, nullptr));
    g_object_unref(policies);
    self->view_ = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // The pages' console lines on the terminal (the engine writes them to
    // standard error, whatever the setting's name) are for developers and
    // tests only: a desktop launcher sends them to the system journal, and
    // pages log addresses.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, console);
    // A page restored from the back-forward cache would come back with the
    // token of a document that has since been replaced, so every visit loads
    // afresh.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // FIXME: A transparent widget window, whose page runs in the main window's
    // web process, never finishes loading with the engine's own painter
    // (WebKitGTK 2.50, GTK 3), so the widgets keep the engine's choice; their
    // cards change rarely. Try again with a newer WebKitGTK.
    if (!options.transparent)
        webkit_settings_set_hardware_acceleration_policy(
            settings, drawing_policy(webkit_settings_get_hardware_acceleration_policy(settings)));
    if (!options.user_agent.empty())
        webkit_settings_set_user_agent(settings, options.user_agent.c_str());
    if (options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }

    if (options.overlay_title_bar && options.decorations) {
        // An empty custom title bar turns the system frame off; the page then
        // fills the window and the buttons float over it.
        GtkWidget* no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_style_context_add_class(gtk_widget_get_style_context(no_title), "whiskly-no-titlebar");
        install_overlay_style();
        gtk_window_set_titlebar(GTK_WINDOW(window), no_title);
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), overlay_title_area(window, &self->menu_button_));
        gtk_container_add(GTK_CONTAINER(window), overlay);
    } else {
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    }

    self->connect_events();
    webkit_web_view_load_uri(view, options.url.c_str());

    if (options.transparent && !options.decorations && options.corner_radius > 0) {
        self->corner_radius_ = options.corner_radius;
        auto reshape = +[](GtkWidget* widget, GdkRectangle*, gpointer data) {
            shape_when_not_composited(widget, *static_cast<double*>(data));
        };
        g_signal_connect(window, "size-allocate", G_CALLBACK(reshape), &self->corner_radius_);
        // Tied to the window's life, so a closed widget is never called back.
        g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                                G_CALLBACK(+[](GtkWidget* widget) {
                                    auto* radius = static_cast<double*>(
                                        g_object_get_data(G_OBJECT(widget), "whiskly-radius"));
                                    if (radius)
                                        shape_when_not_composited(widget, *radius);
                                }),
                                window, G_CONNECT_SWAPPED);
        g_object_set_data(G_OBJECT(window), "whiskly-radius", &self->corner_radius_);
    }

    gtk_widget_realize(window);
    if (options.position) {
        int s = self->scale();
        gtk_window_move(GTK_WINDOW(window), logical(options.position->x, s),
                        logical(options.position->y, s));
    }
    if (options.visible) {
        gtk_widget_show_all(window);
        if (options.focused)
            gtk_window_present(GTK_WINDOW(window));
    } else {
        gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
    }
    return self;
}

GtkWebWindow::~GtkWebWindow() {
    if (accelerators_)
        g_object_unref(accelerators_);
    if (content_)
        g_object_unref(content_);
    if (window_) {
        if (!destroyed_)
            gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
}

void GtkWebWindow::set_app_menu(const Menu& menu) {
    if (destroyed_ || !menu_button_)
        return;
    // A new group drops the shortcuts of the menu this one replaces. The old
    // group goes only after the old menu, whose items still refer to it.
    GtkAccelGroup* previous = accelerators_;
    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators_);
    GtkWidget* built = build_menu(app_, menu, GTK_WINDOW(window_), view_, accelerators_);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(menu_button_), built);
    if (previous) {
        gtk_window_remove_accel_group(GTK_WINDOW(window_), previous);
        g_object_unref(previous);
    }
}

void GtkWebWindow::install_page_scripts() {
    webkit_user_content_manager_remove_all_scripts(content_);
    if (!bridge_origin_.empty()) {
        // WebKit's own filter cannot tell ports apart; the script itself
        // defines nothing unless the page's origin is exactly the window's,
        // and the shell still checks every call's page address before it runs.
        const char* allowed[] = {"http://localhost/*", nullptr};
        WebKitUserScript* bridge = webkit_user_script_new(
            page_bridge_script(tokens_.next(), bridge_origin_, label_).c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            allowed, nullptr);
        webkit_user_content_manager_add_script(content_, bridge);
        webkit_user_script_unref(bridge);
    }
    if (!initialization_script_.empty()) {
        WebKitUserScript* script = webkit_user_script_new(
            initialization_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }
}

void GtkWebWindow::connect_bridge() {
    std::string channel(bridge_channel);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, channel.c_str(),
                                                                           nullptr);
    auto* weak = new std::weak_ptr<GtkWebWindow>(weak_from_this());
    g_signal_connect_data(
        content_, ("script-message-with-reply-received::" + channel).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer data) -> gboolean {
            auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
            if (!self)
                return FALSE;
            self->received(message, reply);
            return TRUE;
        }),
        weak,
        +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkWebWindow>*>(data); },
        GConnectFlags(0));
}

void GtkWebWindow::received(JSCValue* message, WebKitScriptMessageReply* reply) {
    char* raw = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto parsed = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);

    // The answer goes back on the loop, whichever thread produced it.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    auto answer = [this_app = &app_, context, reply](Result<nlohmann::json> result) {
        nlohmann::json envelope = result ? nlohmann::json{{"ok", std::move(*result)}}
                                         : nlohmann::json{{"error", result.error()}};
        auto text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto deliver = [context, reply, text] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (g_main_context_is_owner(g_main_context_default()))
            deliver();
        else
            this_app->run_on_main(deliver);
    };

    if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string()) {
        answer(std::unexpected("malformed bridge message"));
        return;
    }
    auto token = parsed.value("token", std::string());
    const char* uri = webkit_web_view_get_uri(view_);
    app_.dispatch_command({.command = parsed["command"].get<std::string>(),
                           .args = parsed.value("args", nlohmann::json()),
                           .window_label = label_,
                           .page_url = uri ? uri : "",
                           .top_frame = tokens_.accepts(token),
                           .reply = std::move(answer)});
}

void GtkWebWindow::connect_events() {
    // The signal handlers hold a weak reference: the window may outlive its
    // C++ handle by a few events during destruction.
    auto* weak = new std::weak_ptr<GtkWebWindow>(weak_from_this());
    auto destroy_weak = +[](gpointer data, GClosure*) {
        delete static_cast<std::weak_ptr<GtkWebWindow>*>(data);
    };

    g_signal_connect_data(
        window_, "delete-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
            if (!self)
                return FALSE;
            auto decision = self->app_.dispatch_window_event(*self, window_event::CloseRequested{});
            return decision == CloseDecision::Prevent;
        }),
        weak, destroy_weak, GConnectFlags(0));

    g_signal_connect(
        window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
            if (!self || self->destroyed_)
                return;
            self->destroyed_ = true;
            self->app_.dispatch_window_event(*self, window_event::Destroyed{});
        }),
        weak);

    g_signal_connect(
        window_, "configure-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
            auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
            if (!self)
                return FALSE;
            if (auto position = self->outer_position();
                position && *position != self->last_position_) {
                self->last_position_ = *position;
                self->app_.dispatch_window_event(*self, window_event::Moved{*position});
            }
            if (auto size = self->inner_size(); size && *size != self->last_size_) {
                self->last_size_ = *size;
                self->app_.dispatch_window_event(*self, window_event::Resized{*size});
            }
            return FALSE;
        }),
        weak);

    // Every navigation may create a document, which must get a token of its
    // own: the script is rebuilt while the navigation waits for this decision,
    // so it reaches the page before the navigation goes on.
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
                         if (self && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                             self->tokens_.renew();
                             self->install_page_scripts();
                         }
                         return FALSE; // the default decision stands
                     }),
                     weak);

    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
                         if (!self)
                             return;
                         const char* uri = webkit_web_view_get_uri(view);
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             // The old document is gone: its token with it.
                             self->tokens_.replaced();
                             self->install_page_scripts();
                             self->app_.dispatch_window_event(
                                 *self, window_event::Navigated{uri ? uri : ""});
                         }
                         else if (event == WEBKIT_LOAD_FINISHED)
                             self->app_.dispatch_window_event(
                                 *self, window_event::PageLoaded{uri ? uri : ""});
                     }),
                     weak);

    g_signal_connect(window_, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         if (auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock())
                             self->app_.dispatch_window_event(*self, window_event::Focused{true});
                         return FALSE;
                     }),
                     weak);
    g_signal_connect(window_, "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         if (auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock())
                             self->app_.dispatch_window_event(*self, window_event::Focused{false});
                         return FALSE;
                     }),
                     weak);
}

Status GtkWebWindow::alive() const {
    if (destroyed_ || !window_)
        return std::unexpected("window `" + label_ + "` no longer exists");
    return {};
}

int GtkWebWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

Result<std::optional<Monitor>> GtkWebWindow::current_monitor() const {
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window)
        return std::optional<Monitor>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window),
                                                            gdk_window);
    if (!monitor)
        return std::optional<Monitor>{};
    int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry, work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    const char* model = gdk_monitor_get_model(monitor);
    auto rect = [s](const GdkRectangle& r) {
        return Rect{{r.x * s, r.y * s}, physical(r.width, r.height, s)};
    };
    return std::optional<Monitor>(Monitor{.name = model ? model : "",
                                          .bounds = rect(geometry),
                                          .work_area = rect(work_area),
                                          .scale_factor = double(s)});
}

Result<PhysicalSize> GtkWebWindow::inner_size() const {
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return physical(width, height, scale());
}

Result<PhysicalSize> GtkWebWindow::outer_size() const {
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window || !gtk_widget_get_mapped(window_))
        return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    return physical(frame.width, frame.height, scale());
}

Result<PhysicalPosition> GtkWebWindow::outer_position() const {
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    int s = scale();
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window && gtk_widget_get_mapped(window_)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        return PhysicalPosition{frame.x * s, frame.y * s};
    }
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return PhysicalPosition{x * s, y * s};
}

Result<double> GtkWebWindow::scale_factor() const {
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return double(scale());
}

Result<bool> GtkWebWindow::is_visible() const {
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return bool(gtk_widget_get_visible(window_));
}

Result<std::string> GtkWebWindow::url() const {
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
}

Status GtkWebWindow::set_inner_size(PhysicalSize size) {
    if (auto ok = alive(); !ok)
        return ok;
    int s = scale();
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, logical(size.width, s)),
                      std::max(1, logical(size.height, s)));
    return {};
}

Status GtkWebWindow::set_outer_position(PhysicalPosition position) {
    if (auto ok = alive(); !ok)
        return ok;
    int s = scale();
    gtk_window_move(GTK_WINDOW(window_), logical(position.x, s), logical(position.y, s));
    return {};
}

Status GtkWebWindow::show() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_widget_show(window_);
    return {};
}

Status GtkWebWindow::hide() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_widget_hide(window_);
    return {};
}

Status GtkWebWindow::unminimize() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

Status GtkWebWindow::minimize() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
}

Status GtkWebWindow::set_focus() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

Status GtkWebWindow::close() {
    if (auto ok = alive(); !ok)
        return ok;
    gtk_window_close(GTK_WINDOW(window_));
    return {};
}

Status GtkWebWindow::start_dragging() {
    if (auto ok = alive(); !ok)
        return ok;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::unexpected("no pointer to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return {};
}

Status GtkWebWindow::evaluate_script(const std::string& script) {
    if (auto ok = alive(); !ok)
        return ok;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
}

} // namespace whiskly::platform::gtk
