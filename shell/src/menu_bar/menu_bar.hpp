#pragma once

// The status item in the system menu bar. The web app defines most of its
// menu; choices of those entries are handed back to the page.

#include "platform/app.hpp"

#include <string_view>

namespace whiskly::menu_bar {

// Native identifiers of the web app's own entries are this prefix followed by
// the entry's id, which keeps them apart from the shell's fixed entries.
inline constexpr std::string_view action_prefix = "app:";
// The event that tells the pages which of their entries was chosen.
inline constexpr std::string_view action_event = "menu-bar-action";

// Hands a choice of one of the web app's entries to the pages: for a
// `menu_id` with `action_prefix`, emits `action_event` to every page with the
// entry's own id as a JSON string and returns true. Any other identifier is
// not the web app's, and nothing happens.
bool forward_action(platform::App& app, std::string_view menu_id);

// Rebuilds the item's menu from the entries last sent, so that the fixed
// entries' labels follow a new interface language.
platform::Status rebuild_menu(platform::App& app);

} // namespace whiskly::menu_bar
