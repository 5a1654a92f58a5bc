/*
 * Opens and closes the desktop widget windows, remembers where each was put and passes data
 * between them and the main window. Window moves arrive through moved, update a map in the shared
 * DesktopWidgets state and reach disk as JSON in one delayed save per burst. The same map, loaded
 * by create, positions a window the next time desktop_widgets_set opens it, and a kind without an
 * entry gets a computed default place. The map, the save flag and the payload are each reached
 * through a lock of their own, because saves run on another thread.
 */
#include "desktop_widgets/desktop_widgets.hpp"

#include "lib/config.hpp"
#include "lib/startup.hpp"
#include "lib/window_lifecycle.hpp"
#include "support/atomic_file.hpp"
#include "support/json_fields.hpp"
#include "support/log.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

namespace whiskly::desktop_widgets {

namespace {

// The default layout, in logical points.
constexpr double right_margin = 24;
constexpr double gap = 16;
constexpr double top_margin = 48;
// What a window off any known monitor is laid out for.
constexpr double fallback_width = 1440;

constexpr std::string_view link_event = "desktop-widget-link";
// The widget page's card corners, which the window is cut to where nothing
// blends its clear corners away.
constexpr double card_corner_radius = 22;

// Failures surface as JSON exceptions, which load_positions catches. The code after the wrong_kind
// call reads *n, so that call has to leave by throwing.
int32_t integer_member(const nlohmann::json& json, const char* key) {
    const auto n = support::optional_int64(json, key);
    if (!n)
        support::wrong_kind(json, key, "an integer", json.value(key, nlohmann::json()));
    if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max())
        throw nlohmann::json::out_of_range::create(406, std::string(key) + " is out of range", &json);
    return int32_t(*n);
}

// Clamps before converting, because casting a double outside the int32_t range is undefined
// behaviour. Fractions are dropped toward zero: 10.9 gives 10 and -10.9 gives -10.
int32_t truncated(double value) {
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    return int32_t(std::trunc(std::clamp(value, low, high)));
}

} // namespace

void to_json(nlohmann::json& json, const Pos& pos) { json = {{"x", pos.x}, {"y", pos.y}}; }

// Runs for each entry when load_positions converts the whole map, so a single malformed entry
// makes it discard every saved position.
void from_json(const nlohmann::json& json, Pos& pos) {
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "a position must be an object", &json);
    pos.x = integer_member(json, "x");
    pos.y = integer_member(json, "y");
}

// The thread is detached, so nothing waits for it and the work must own whatever it uses. A thread
// that cannot be started becomes an error value instead of an exception.
SaveScheduler thread_scheduler() {
    return {
        .sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
        .spawn = [](std::function<void()> work) -> platform::Status {
            try {
                std::thread(std::move(work)).detach();
                return {};
            } catch (const std::system_error& error) {
                return std::unexpected(std::string(error.what()));
            }
        },
    };
}

// Without a config directory there is no file: positions then last only as long as the process,
// since save returns before writing.
std::optional<std::filesystem::path> file(const platform::App& app) {
    auto config = app.config_dir();
    if (!config)
        return std::nullopt;
    return *config / positions_file_name;
}

Positions load_positions(const std::optional<std::filesystem::path>& path) {
    if (!path)
        return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return {};
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        return {};
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so ends in the empty map below.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_object())
        return {};
    try {
        return parsed.get<Positions>();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

DesktopWidgets::DesktopWidgets(uint16_t port, std::optional<std::filesystem::path> file,
                               Positions positions, SaveScheduler scheduler)
    : positions(std::move(positions)), port_(port), file_(std::move(file)),
      scheduler_(std::move(scheduler)) {}

// The path is read by load_positions before it is moved into the object. Shared ownership is
// required, because record_move calls shared_from_this.
std::shared_ptr<DesktopWidgets> DesktopWidgets::create(const platform::App& app, uint16_t port,
                                                       SaveScheduler scheduler) {
    auto path = file(app);
    auto saved = load_positions(path);
    return std::make_shared<DesktopWidgets>(port, std::move(path), std::move(saved),
                                            std::move(scheduler));
}

// Updates the map at once but starts at most one save at a time: while one is pending, further
// moves only change the map, and that save picks up the latest place. The flag stays locked during
// spawn and save locks it too, so a scheduler must not run the work inside the spawn call.
void DesktopWidgets::record_move(std::string_view kind, Pos pos) {
    if (auto map = positions.lock())
        (**map).insert_or_assign(std::string(kind), pos);

    auto pending = save_pending.lock();
    if (!pending || **pending)
        return;
    **pending = true;
    // The captured pointer keeps this object alive until the delayed save has finished.
    auto self = shared_from_this();
    if (auto started = scheduler_.spawn([self] { self->save(); }); !started) {
        // The place is still in memory and the next move tries again; a
        // widget that lost one save is no reason to end the application.
        **pending = false;
        log::warning("[desktop-widgets] cannot start a thread to save the widget positions: " +
                     started.error());
    }
}

void DesktopWidgets::save() {
    scheduler_.sleep(save_delay);
    // Cleared before the map is copied. A move that lands after the copy then schedules another
    // save; clearing the flag later would let such a move go unsaved.
    if (auto pending = save_pending.lock())
        **pending = false;

    // Writing from a copy keeps the map unlocked during the slow file work, so moves are not held
    // up.
    std::optional<Positions> copy;
    if (auto map = positions.lock())
        copy = **map;
    // A map left half-changed by a failure is not written over the saved one.
    if (!copy || !file_)
        return;

    std::error_code ignored;
    std::filesystem::create_directories(file_->parent_path(), ignored);
    auto text = nlohmann::json(*copy).dump();
    if (auto written = support::write_file_atomically(*file_, text, 0600); !written)
        log::warning("[desktop-widgets] cannot save the widget positions: " + written.error());
}

platform::WindowOptions window_options(const Kind& kind, uint16_t port) {
    platform::WindowOptions options;
    options.label = std::string(label_prefix) + std::string(kind.name);
    options.url = "http://localhost:" + std::to_string(port) + "/desktop-widget.html?kind=" +
                  std::string(kind.name);
    options.title = std::string(product_name);
    options.inner_size = kind.size;
    options.transparent = true;
    options.decorations = false;
    options.always_on_top = false;
    options.always_on_bottom = true;
    options.visible_on_all_workspaces = true;
    options.focused = false;
    options.shadow = false;
    options.corner_radius = card_corner_radius;
    // Each widget would otherwise start a web process of its own for a page
    // of a few kilobytes.
    options.share_process_with = std::string(main_window_label);
    return options;
}

// Works in physical pixels, so the logical margins and widget sizes are multiplied by the scale.
// For example, on a 2880 pixel wide monitor at scale 2, with widgets 160 and 340 wide, the first
// kind starts at 2880 - 48 - 320 = 2512 and the other at 2512 - 32 - 680 = 1800, both 96 below the
// monitor's top.
platform::PhysicalPosition default_position(std::string_view kind,
                                            const std::optional<platform::Monitor>& monitor) {
    double width = monitor ? double(monitor->bounds.size.width) : fallback_width;
    double scale = monitor ? monitor->scale_factor : 1.0;
    // A second screen's coordinates start where the first one's end.
    double left = monitor ? double(monitor->bounds.position.x) : 0;
    double top = monitor ? double(monitor->bounds.position.y) : 0;
    double small_width = kinds[0].size.width;
    double medium_width = kinds[1].size.width;
    double x_cat = width - right_margin * scale - small_width * scale;
    double x_today = x_cat - gap * scale - medium_width * scale;
    double x = kind == kinds[0].name ? x_cat : x_today;
    return {truncated(left + x), truncated(top + top_margin * scale)};
}

// Makes the open windows match the wanted list. Names not in kinds are ignored and duplicates
// change nothing. The first failure returns early, leaving the windows already opened or closed as
// they are.
platform::Status desktop_widgets_set(platform::App& app, const std::vector<std::string>& wanted) {
    auto& widgets = app.state<DesktopWidgets>();
    for (const auto& kind : kinds) {
        bool want = std::ranges::find(wanted, kind.name) != wanted.end();
        auto label = std::string(label_prefix) + std::string(kind.name);
        auto window = app.window(label);
        if (want && window)
            continue;
        if (want) {
            auto options = window_options(kind, widgets.port());
            std::optional<Pos> saved;
            if (auto map = widgets.positions.lock()) {
                if (auto found = (**map).find(kind.name); found != (**map).end())
                    saved = found->second;
            }
            if (saved)
                options.position = platform::PhysicalPosition{saved->x, saved->y};
            auto created = app.create_window(options);
            if (!created)
                return std::unexpected(created.error());
            // The default place depends on the monitor the window landed on, which can only be
            // asked once it exists. If placing it fails, the widget stays open where it is.
            if (!saved) {
                auto monitor = (*created)->current_monitor();
                auto place = default_position(
                    kind.name, monitor ? *monitor : std::optional<platform::Monitor>{});
                (void)(*created)->set_outer_position(place);
            }
            continue;
        }
        if (window) {
            if (auto closed = window->close(); !closed)
                return closed;
        }
    }
    return {};
}

// Other windows' moves are filtered out by the label prefix; what follows the prefix is the kind,
// the key that desktop_widgets_set looks up.
void moved(platform::App& app, std::string_view label, int32_t x, int32_t y) {
    if (!label.starts_with(label_prefix) || !app.has_state<DesktopWidgets>())
        return;
    app.state<DesktopWidgets>().record_move(label.substr(label_prefix.size()), {x, y});
}

void desktop_widgets_payload_set(platform::App& app, nlohmann::json value) {
    if (auto stored = app.state<DesktopWidgets>().payload.lock())
        **stored = std::move(value);
}

// Gives JSON null when no payload is stored, so the caller needs no separate empty case.
nlohmann::json desktop_widget_payload(platform::App& app) {
    auto stored = app.state<DesktopWidgets>().payload.read_or(std::nullopt);
    return stored ? *stored : nlohmann::json();
}

void desktop_widget_open(platform::App& app, const std::string& link) {
    show_main_window(app);
    app.emit_to(std::string(main_window_label), std::string(link_event), link);
}

} // namespace whiskly::desktop_widgets
