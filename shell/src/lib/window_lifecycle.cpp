#include "lib/window_lifecycle.hpp"

#include "lib/startup.hpp"
#include "menu_bar/menu_bar.hpp"

namespace whiskly {

void hide_to_menu_bar(platform::App& app) {
    if (auto main = app.window(std::string(main_window_label)))
        (void)main->hide();
    app.set_activation_policy(platform::ActivationPolicy::Accessory);
}

void show_main_window(platform::App& app) {
    app.set_activation_policy(platform::ActivationPolicy::Regular);
    auto main = app.window(std::string(main_window_label));
    if (!main)
        return;
    (void)main->show();
    (void)main->set_focus();
}

void on_menu_event(platform::App& app, const std::string& id) {
    if (id == "close-to-bar" || id == "close-window")
        return hide_to_menu_bar(app);
    if (id == "open")
        return show_main_window(app);
    if (id == "quit")
        return app.exit(0);
    // A web entry whose own id begins with "open" is about a screen of the
    // main window, so the window comes forward once the page has been told.
    if (menu_bar::forward_action(app, id) && id.starts_with("app:open"))
        show_main_window(app);
}

} // namespace whiskly
