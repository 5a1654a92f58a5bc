#pragma once

#include "platform/geometry.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace whiskly::platform {

// Everything a window can be asked for at creation. Defaults are the
// framework's: a decorated, focused, visible window placed by the system.
struct WindowOptions {
    std::string label;
    // The first address. Pages of its origin get the page-bridge object; a
    // page of any other origin loaded in the window later gets nothing.
    std::string url;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    // The title bar is transparent and the page extends underneath it; the
    // window buttons float over the page and the title text is hidden.
    bool overlay_title_bar = false;
    std::string user_agent;          // empty: the web view's own
    std::string initialization_script; // run at document start of every top-frame load
    bool transparent = false;        // window and web view
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool focused = true;             // take focus when created
    bool shadow = true;
    // Logical pixels; 0 for square corners. A transparent window drawn where
    // no compositor blends it would show black wherever the page leaves it
    // clear, so there the window itself is cut to a rounded rectangle with
    // this radius.
    double corner_radius = 0;
    // The label of a window whose page this one's page shares its web
    // process with, when that window exists: small windows of the same app
    // then cost no engine process of their own. Empty: a process of its own.
    std::string share_process_with;
    bool visible = true;
    std::optional<PhysicalPosition> position;
};

using Status = std::expected<void, std::string>;
template <typename T> using Result = std::expected<T, std::string>;

// A web-view window. Every call is made on the main thread; failures are
// values so that best-effort callers can ignore them explicitly.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual Result<std::optional<Monitor>> current_monitor() const = 0;
    virtual Result<PhysicalSize> outer_size() const = 0;
    virtual Result<PhysicalSize> inner_size() const = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<double> scale_factor() const = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Result<std::string> url() const = 0;

    virtual Status set_inner_size(PhysicalSize size) = 0;
    virtual Status set_outer_position(PhysicalPosition position) = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status minimize() = 0;
    virtual Status set_focus() = 0;
    // An ordinary close request: it goes through the window-event hook, which
    // may veto it.
    virtual Status close() = 0;
    // Starts a native move of the window driven by the pointer.
    virtual Status start_dragging() = 0;
    // Runs script in the window's top-level page; the result is not awaited.
    virtual Status evaluate_script(const std::string& script) = 0;
};

namespace window_event {
struct CloseRequested {};
struct Moved { PhysicalPosition position; };
struct Resized { PhysicalSize size; };
struct Focused { bool focused; };
struct Destroyed {};
// The top-level page was replaced by a new one (a navigation or reload was
// committed); nothing the old page set up with the shell survives it.
struct Navigated { std::string url; };
// The top-level page finished loading (its load event fired).
struct PageLoaded { std::string url; };
} // namespace window_event

using WindowEvent = std::variant<window_event::CloseRequested, window_event::Moved,
                                 window_event::Resized, window_event::Focused,
                                 window_event::Destroyed, window_event::Navigated,
                                 window_event::PageLoaded>;

// What the window-event hook decides about a close request.
enum class CloseDecision { Proceed, Prevent };

} // namespace whiskly::platform
