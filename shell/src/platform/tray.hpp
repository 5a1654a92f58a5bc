#pragma once

// The status item: an icon in the system's tray or menu bar with an optional
// text beside it, a tooltip and a flat menu whose clicks reach the
// menu-event hook by identifier, like those of the application menu. Every
// call is made on the main thread.

#include "platform/menu.hpp"
#include "platform/window.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace whiskly::platform {

// A status item's menu has no submenus and no standard entries: it acts on
// no window, so only plain items and separators make sense there.
using TrayEntry = std::variant<MenuItem, Separator>;

// The icon every status item is created with, as a PNG image of this size in
// RGBA. It is set once and never changes.
inline constexpr uint32_t tray_icon_size = 44;

struct TrayOptions {
    std::string id;
    std::span<const std::byte> icon_png;
    std::vector<TrayEntry> menu;
};

class TrayItem {
public:
    virtual ~TrayItem() = default;

    virtual const std::string& id() const = 0;
    // Replaces the whole menu.
    virtual Status set_menu(const std::vector<TrayEntry>& entries) = 0;
    // The text beside the icon; none shows the icon alone.
    virtual Status set_title(const std::optional<std::string>& title) = 0;
    virtual Status set_tooltip(const std::string& tooltip) = 0;
};

// Names one running activity (`App::begin_activity`) until it is ended.
using ActivityToken = uint64_t;

// Why `png` cannot be a status item's icon, read from its header: it must be
// a PNG of `tray_icon_size` pixels square with 8-bit RGBA samples. Whether
// the rest of the image decodes is the backend's to find out.
Status check_tray_icon(std::span<const std::byte> png);

} // namespace whiskly::platform
