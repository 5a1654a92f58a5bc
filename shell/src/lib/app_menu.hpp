#pragma once

// The application menu: the product menu, Edit and Window, labelled in the
// current interface language.

#include "platform/app.hpp"
#include "platform/menu.hpp"

namespace whiskly {

// Builds the application menu for the current language. The usual quit
// shortcut (CmdOrCtrl+Q) is bound to "close-to-bar" rather than "quit": it
// only hides the window, and ending the process takes the explicit entry.
platform::Result<platform::Menu> app_menu(platform::App& app);

} // namespace whiskly
