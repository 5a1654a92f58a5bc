/*
 * Supplies the English text of standard menu entries; only the About label uses the product name.
 */
#include "platform/menu.hpp"

namespace whiskly::platform {

std::string default_label(StandardAction action, std::string_view product_name) {
    switch (action) {
    case StandardAction::About: return "About " + std::string(product_name);
    case StandardAction::Undo: return "Undo";
    case StandardAction::Redo: return "Redo";
    case StandardAction::Cut: return "Cut";
    case StandardAction::Copy: return "Copy";
    case StandardAction::Paste: return "Paste";
    case StandardAction::SelectAll: return "Select All";
    case StandardAction::Minimize: return "Minimize";
    }
    // Each enumerator returns above, so only a value outside the enumeration gets here, yielding
    // an empty label.
    return {};
}

} // namespace whiskly::platform
