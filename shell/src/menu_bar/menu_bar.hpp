#pragma once

// The status item in the system menu bar: a paw, an optional live title
// (typically a focus countdown between a few glyphs), a tooltip, and a menu.
// The web app decides what it says by sending a `MenuBarState`; the shell
// counts the seconds down itself, so the page only sends the target instant.
// Choices of the web app's own entries are handed back to the page.

#include "platform/app.hpp"
#include "support/poison_mutex.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace whiskly::menu_bar {

// Native identifiers of the web app's own entries are this prefix followed by
// the entry's id, which keeps them apart from the shell's fixed entries.
inline constexpr std::string_view action_prefix = "app:";
// The event that tells the pages which of their entries was chosen.
inline constexpr std::string_view action_event = "menu-bar-action";
// The one status item.
inline constexpr std::string_view tray_id = "main-tray";
// An entry with this id is a separator, whatever its label.
inline constexpr std::string_view separator_id = "-";

// One entry of the web app's part of the menu.
struct MenuBarItem {
    std::string id;
    std::string label;
    bool enabled = true;

    bool operator==(const MenuBarItem&) const = default;
};

// The whole picture of the item as the web app sends it. Every key may be
// missing and takes its default; unknown keys are ignored.
struct MenuBarState {
    std::string prefix;
    // Milliseconds since the Unix epoch; none: no countdown.
    std::optional<int64_t> countdown_to;
    std::string suffix;
    std::vector<MenuBarItem> items;
};

// Read from the page's JSON. A value of the wrong kind throws the JSON
// library's own errors, so a command that reads these answers with the
// bridge's usual "invalid args" message. `countdownTo` must be a JSON
// integer within the signed 64-bit range: 1.5, 1e3 and 2^63 are refused.
void from_json(const nlohmann::json& json, MenuBarItem& item);
void from_json(const nlohmann::json& json, MenuBarState& state);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Starts the thread that renders once per `interval` while a countdown is
// set, posting each render to the main thread. It posts nothing at all while
// no countdown runs. The thread belongs to the registered `MenuBar` and ends
// with it. Stops the process if the thread cannot be started.
void start_ticker(platform::App& app, std::chrono::milliseconds interval = std::chrono::seconds(1));

// The shell's state of the item, registered once at start-up. `state` and
// `activity` have a lock each, and no code holds both at once: `state` is
// always released before `activity` is taken.
class MenuBar {
public:
    // `clock` is the wall clock the countdown is measured against.
    explicit MenuBar(Clock clock = [] { return std::chrono::system_clock::now(); })
        : clock_(std::move(clock)) {}
    ~MenuBar();
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    support::Guarded<MenuBarState> state;
    // The running activity while the last accepted state counts down.
    support::Guarded<std::optional<platform::ActivityToken>> activity;

    std::chrono::system_clock::time_point now() const { return clock_(); }
    // How often the ticker has woken so far, for whoever needs to see it run.
    uint64_t ticks() const { return ticks_.load(); }

private:
    friend void start_ticker(platform::App& app, std::chrono::milliseconds interval);
    Clock clock_;
    std::atomic<uint64_t> ticks_{0};
    // Declared last, so that the thread is stopped before anything it reads goes.
    std::mutex ticker_mutex_;
    std::condition_variable_any ticker_wake_;
    std::jthread ticker_;
};

// The complete menu for `items`: the web app's entries ("app:" + id), then,
// after a separator if there were any, the fixed "open" and "quit" entries
// in the interface language, with a separator between them.
platform::Result<std::vector<platform::TrayEntry>> build_menu(platform::App& app,
                                                              const std::vector<MenuBarItem>& items);

// Rebuilds the item's menu from the entries last sent (none when the state
// is poisoned), so that the fixed entries' labels follow a new interface
// language. Nothing is installed while the item does not exist.
platform::Status rebuild_menu(platform::App& app);

// The command: stores `state`, installs a new menu when its entries differ
// from the last ones, holds an activity exactly while a countdown runs, and
// renders the title. After a menu that could not be built or installed the
// new state stays stored and the error is returned.
platform::Status menu_bar_update(platform::App& app, MenuBarState state);

// The title the item shows for `state` at `now`: prefix, the countdown
// ("m:ss", or "h:mm:ss" from an hour on; seconds rounded up) and suffix,
// trimmed. Empty means the icon alone.
std::string title_text(const MenuBarState& state, std::chrono::system_clock::time_point now);

// Applies the title and tooltip of the stored state to the item. Main thread.
void render(platform::App& app);

// Hands a choice of one of the web app's entries to the pages: for a
// `menu_id` with `action_prefix`, emits `action_event` to every page with the
// entry's own id as a JSON string and returns true. Any other identifier is
// not the web app's, and nothing happens.
bool forward_action(platform::App& app, std::string_view menu_id);

// The paw the item shows: a 44 x 44 RGBA PNG compiled into the executable.
// Empty if the build left it out.
std::span<const std::byte> paw_icon();

} // namespace whiskly::menu_bar
