#pragma once

// The desktop widgets: up to two small frameless windows below every other
// window, on every workspace, each showing a card drawn by the widget page.
// The main page decides which of them exist and what they show; it cannot
// reach them, so the shell relays one payload that each widget page fetches
// on its own. Where the user drags a widget is remembered per kind in a small
// JSON file in the configuration directory, written at most once per burst
// of moves.

#include "platform/app.hpp"
#include "support/poison_mutex.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::desktop_widgets {

struct Kind {
    std::string_view name;
    platform::LogicalSize size; // inner size, logical points
};

// The only widgets there are, in the order they are applied.
inline constexpr std::array<Kind, 2> kinds = {{
    {"cat", {170, 170}},   // the small card
    {"today", {344, 170}}, // the medium card
}};

// A widget window's label is this followed by its kind.
inline constexpr std::string_view label_prefix = "widget-";

// The positions file in the configuration directory.
inline constexpr std::string_view positions_file_name = "desktop-widgets.json";

// How long a save waits for the rest of a drag before it writes.
inline constexpr std::chrono::milliseconds save_delay{500};

// A saved window position: the outer top-left corner in physical pixels of
// the desktop, as the windowing system reports it.
struct Pos {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Pos&) const = default;
};

// Both members must be integers that fit; anything else fails to parse.
void to_json(nlohmann::json& json, const Pos& pos);
void from_json(const nlohmann::json& json, Pos& pos);

using Positions = std::map<std::string, Pos, std::less<>>;

// How a save waits and where it runs. The shell sleeps on a thread of its
// own; tests hand in a wait they release themselves and a thread that
// cannot start.
struct SaveScheduler {
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs `work` on a new thread, or tells why no thread could be started.
    std::function<platform::Status(std::function<void()> work)> spawn;
};
SaveScheduler thread_scheduler();

// The positions file's path; absent when there is no configuration directory.
std::optional<std::filesystem::path> file(const platform::App& app);

// The positions in `path`; a missing, unreadable or malformed file gives none.
Positions load_positions(const std::optional<std::filesystem::path>& path);

// The shell's widget state, one per process.
class DesktopWidgets : public std::enable_shared_from_this<DesktopWidgets> {
public:
    DesktopWidgets(uint16_t port, std::optional<std::filesystem::path> file, Positions positions,
                   SaveScheduler scheduler = thread_scheduler());

    // Reads the saved positions; nothing is reported when there are none.
    static std::shared_ptr<DesktopWidgets> create(const platform::App& app, uint16_t port,
                                                  SaveScheduler scheduler = thread_scheduler());

    uint16_t port() const { return port_; }
    const std::optional<std::filesystem::path>& positions_file() const { return file_; }

    // Three locks, never held together.
    support::Guarded<Positions> positions;
    // The last payload the main page left; empty until it leaves one.
    support::Guarded<std::optional<nlohmann::json>> payload;
    // A save is scheduled and has not started yet.
    support::Guarded<bool> save_pending;

    // Records a widget's new place and schedules a save unless one is pending.
    void record_move(std::string_view kind, Pos pos);

private:
    void save();

    uint16_t port_;
    std::optional<std::filesystem::path> file_;
    SaveScheduler scheduler_;
};

// A widget window's options: its page on the app server, the card's size,
// no frame, below every window, on every workspace, never taking focus.
platform::WindowOptions window_options(const Kind& kind, uint16_t port);

// Where a widget opens when it has no saved place: the small card's right
// edge 24 points from the right of its monitor, the medium card 16 points to
// its left, both 48 points below the top. Without a monitor, a 1440-pixel
// screen at scale 1 is assumed.
platform::PhysicalPosition default_position(std::string_view kind,
                                            const std::optional<platform::Monitor>& monitor);

// Opens the wanted widgets and closes the others. Stops at the first window
// that cannot be created or asked to close, with the platform's text.
platform::Status desktop_widgets_set(platform::App& app, const std::vector<std::string>& wanted);

// The window-event hook's part: a widget window moved to (x, y).
void moved(platform::App& app, std::string_view label, int32_t x, int32_t y);

void desktop_widgets_payload_set(platform::App& app, nlohmann::json value);
// The stored payload, or null.
nlohmann::json desktop_widget_payload(platform::App& app);

// Shows the main window and hands `link`, unchanged, to its page.
void desktop_widget_open(platform::App& app, const std::string& link);

} // namespace whiskly::desktop_widgets
