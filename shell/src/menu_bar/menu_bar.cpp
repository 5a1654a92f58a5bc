#include "menu_bar/menu_bar.hpp"

#include <string>

namespace whiskly::menu_bar {

bool forward_action(platform::App& app, std::string_view menu_id) {
    if (!menu_id.starts_with(action_prefix))
        return false;
    // Delivery is best effort: a page that is not listening simply misses it.
    app.emit(std::string(action_event), std::string(menu_id.substr(action_prefix.size())));
    return true;
}

platform::Status rebuild_menu(platform::App& app) {
    // FIXME: The status item does not exist yet, so there is no menu to
    // rebuild. The language change already calls this so that the item's
    // fixed entries follow the language as soon as the item is created.
    return {};
}

} // namespace whiskly::menu_bar
