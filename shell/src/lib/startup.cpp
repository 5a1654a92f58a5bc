#include "lib/startup.hpp"

#include "app_server/app_server.hpp"
#include "desktop_widgets/desktop_widgets.hpp"
#include "language/language.hpp"
#include "lib/app_menu.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/permissions.hpp"
#include "lib/port.hpp"
#include "lib/window_lifecycle.hpp"
#include "menu_bar/menu_bar.hpp"
#include "native_update/native_update.hpp"
#include "ota/ota.hpp"
#include "support/log.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace whiskly {

namespace {

// The web app and the sites it talks to see the same engine identity on every
// desktop platform, whatever web view the platform has.
constexpr std::string_view main_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15";
constexpr double main_min_height = 640;

uint32_t saturating_sub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// Records the port this run serves on, so the next run comes back to the same
// origin. Only a run whose app server started records it: a second launch
// that hands over to the running instance must not overwrite its port.
void remember_the_port(platform::App& app, uint16_t port) {
    auto config = app.config_dir();
    if (!config)
        return;
    const auto previous = remembered_port(*config);
    if (previous == port)
        return;
    if (previous)
        log::warning("[shell] the app server moved from port " + std::to_string(*previous) +
                     " to port " + std::to_string(port) +
                     ": its pages have another origin now, and the data they stored stays "
                     "with the old one");
    if (auto saved = remember_port(*config, port); !saved)
        log::warning("[shell] cannot record the app server's port: " + saved.error());
}

} // namespace

platform::WindowOptions main_window_options(uint16_t port) {
    platform::WindowOptions options;
    options.label = std::string(main_window_label);
    options.url = "http://localhost:" + std::to_string(port);
    options.title = std::string(product_name);
    options.inner_size = {440, 840};
    options.min_inner_size = platform::LogicalSize{380, main_min_height};
    options.overlay_title_bar = true;
    options.user_agent = std::string(main_user_agent);
    options.initialization_script =
        "window.__WHISKLY_DESKTOP_BUILD__ = " + std::to_string(build_number()) + ";";
    return options;
}

void fit_to_screen(platform::Window& window) {
    auto monitor = window.current_monitor();
    if (!monitor || !*monitor)
        return;
    auto outer = window.outer_size();
    auto inner = window.inner_size();
    if (!outer || !inner)
        return;

    const auto& work_area = (*monitor)->work_area;
    uint32_t frame = saturating_sub(outer->height, inner->height);
    auto floor = static_cast<uint32_t>(std::round(main_min_height * (*monitor)->scale_factor));
    uint32_t available = saturating_sub(work_area.size.height, frame);
    uint32_t cap = std::max(floor, available);
    uint32_t new_height = std::min(cap, inner->height);

    // Never enlarged, and never shorter than the minimum height even on a
    // screen too small for it.
    if (inner->height > cap)
        (void)window.set_inner_size({inner->width, cap});

    auto position = window.outer_position();
    if (!position)
        return;
    int64_t lowest_top = int64_t(work_area.position.y) + work_area.size.height - frame - new_height;
    int64_t new_y = std::max<int64_t>(work_area.position.y, std::min<int64_t>(position->y, lowest_top));
    if (new_y != position->y)
        (void)window.set_outer_position({position->x, static_cast<int32_t>(new_y)});
}

platform::Status setup(platform::App& app, uint16_t port, Launch launch) {
    // The app server reads the running bundle from the over-the-air store, so
    // the store comes first.
    app.manage<ota::Ota>(ota::Ota::load(app));

    if (auto started = app_server::start(app, port); !started)
        return started;
    log::info("[shell] starting " + std::string(product_name) + " " + std::string(app_version) +
              " with the app server on port " + std::to_string(port));
    remember_the_port(app, port);
    // Widget windows are opened later by the page; their saved places are read now.
    app.manage<desktop_widgets::DesktopWidgets>(desktop_widgets::DesktopWidgets::create(app, port));

    // The app server's pages may call the shell from now on.
    for (auto capability : {permissions::localhost_app(port), permissions::localhost_main(port)})
        if (auto granted = app.add_capability(std::move(capability)); !granted)
            platform::programming_error(granted.error());

    auto options = main_window_options(port);
    if (launch == Launch::Hidden) {
        options.visible = false;
        options.focused = false;
    }
    auto window = app.create_window(options);
    if (!window)
        return std::unexpected(window.error());
    fit_to_screen(**window);
    if (launch == Launch::Hidden) {
        hide_to_menu_bar(app);
        log::info("[shell] started in the tray with the main window hidden");
    }

    // The menu bar item, with only the fixed entries until the page sends its own.
    auto menu = menu_bar::build_menu(app, {});
    if (!menu)
        return std::unexpected(menu.error());
    auto paw = menu_bar::paw_icon();
    if (paw.empty())
        return std::unexpected("the tray icon is missing from this build");
    if (auto tray = app.create_tray(
            {.id = std::string(menu_bar::tray_id), .icon_png = paw, .menu = std::move(*menu)});
        !tray)
        return std::unexpected(tray.error());
    menu_bar::start_ticker(app);
    return {};
}

platform::CloseDecision on_window_event(platform::App& app, platform::Window& window,
                                        const platform::WindowEvent& event) {
    if (const auto* loaded = std::get_if<platform::window_event::PageLoaded>(&event))
        log::info("[shell] window " + window.label() + " loaded " + loaded->url);
    if (const auto* moved = std::get_if<platform::window_event::Moved>(&event))
        desktop_widgets::moved(app, window.label(), moved->position.x, moved->position.y);
    // The main window is never destroyed while the shell runs: closing it
    // only hides it, and its page keeps running.
    if (std::holds_alternative<platform::window_event::CloseRequested>(event) &&
        window.label() == main_window_label) {
        hide_to_menu_bar(app);
        return platform::CloseDecision::Prevent;
    }
    return platform::CloseDecision::Proceed;
}

void on_run_event(platform::App& app, const platform::RunEvent& event) {
    if (std::holds_alternative<platform::run_event::Reopen>(event))
        show_main_window(app);
}

int run_on(platform::Backend& backend, const platform::EmbeddedBundle& bundle, uint16_t port,
           Launch launch) {
    platform::Builder builder(app_info());
    builder.manage(std::make_shared<menu_bar::MenuBar>());
    builder.manage(std::make_shared<language::AppLanguage>());
    builder.manage(native_update::NativeUpdate::for_this_process(std::string(app_version)));
    for (auto& permission : permissions::shell_permissions())
        builder.permission(std::move(permission));
    builder.capability(permissions::configured_capability())
        .setup([port, launch](platform::App& app) { return setup(app, port, launch); })
        .on_command(commands::dispatch)
        .on_window_event(on_window_event)
        .on_menu_event(on_menu_event)
        .menu(app_menu);

    auto app = builder.build(backend, bundle);
    if (!app) {
        std::fprintf(stderr, "whiskly: error while building the application: %s\n",
                     app.error().c_str());
        return 1;
    }
    if (auto state = (*app)->state_dir())
        log::set_sink(log::file_sink(*state / "whiskly.log"));
    return platform::run(**app, on_run_event);
}

} // namespace whiskly
