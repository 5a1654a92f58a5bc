#pragma once

#include "platform/app.hpp"
#include "platform/menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace whiskly::platform::gtk {

// Turns the application menu into a GTK menu for the main window's header-bar
// menu button: one entry per submenu, custom items reporting their identifier
// to the menu-event hook, standard items acting on the window's web view.
// Shortcuts are bound to `accelerators`, so they work while the menu is closed.
GtkWidget* build_menu(App& app, const Menu& menu, GtkWindow* window, WebKitWebView* view,
                      GtkAccelGroup* accelerators);

// A status item's menu: plain items reporting their identifier to the
// menu-event hook, and separators. Labels are literal, underscores included.
// The menu is shown, ready to be exported.
GtkWidget* build_flat_menu(App& app, const std::vector<TrayEntry>& entries);

// "CmdOrCtrl+Q" → Control+q. False when the text names no key.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* modifiers);

} // namespace whiskly::platform::gtk
