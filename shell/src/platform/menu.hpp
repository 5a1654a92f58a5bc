#pragma once

// Menus as plain data. The shell builds them; a backend shows them the way its
// platform does (a menu bar on one, a header-bar menu button on another) and
// reports clicks on custom items to the menu-event hook by identifier.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace whiskly::platform {

// The platform's predefined entries: they act on the focused window or web
// view themselves and never reach the menu-event hook.
enum class StandardAction { About, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize };

struct MenuItem {
    std::string id;
    std::string label;
    // "CmdOrCtrl+Q" style: the platform's command key (Control here) plus a key.
    std::string accelerator;
    bool enabled = true;
};

struct StandardItem {
    StandardAction action;
    // Absent: the platform's default (English) label.
    std::optional<std::string> label;
};

struct Separator {};

struct Submenu;
using MenuEntry = std::variant<MenuItem, StandardItem, Separator, Submenu>;

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

struct Menu {
    std::vector<Submenu> submenus;
};

// The label a standard entry shows when it brings none of its own.
std::string default_label(StandardAction action, std::string_view product_name);

} // namespace whiskly::platform
