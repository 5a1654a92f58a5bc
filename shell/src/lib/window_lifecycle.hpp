#pragma once

// The two faces of the application: a regular application with its main
// window, and an accessory one that lives in the menu bar while the main
// window is hidden. The main window is never destroyed, so its page keeps
// running while hidden and comes back as it was.

#include "platform/app.hpp"

#include <string>

namespace whiskly {

// Hides the main window and drops the application to an accessory one.
// Best effort: a refused hide or a missing window still changes the policy.
void hide_to_menu_bar(platform::App& app);

// Makes the application a regular one again and shows and focuses the main
// window. Best effort: each refused step is skipped, the next still runs.
void show_main_window(platform::App& app);

// The menu-event hook, for the application menu and the menu bar item's
// menu alike. Identifiers are compared exactly.
void on_menu_event(platform::App& app, const std::string& id);

} // namespace whiskly
