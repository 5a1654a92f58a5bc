/*
 * Drives the desktop widgets through their commands on a headless backend and checks the windows,
 * remembered positions and page events that result. A Shell assembles a fresh app over its own
 * temporary folder; commands go in through call() and set(), moves through fire_moved() or
 * moved(). A move lands in the shared positions and, unless a save is already pending, asks the
 * SaveGate for a thread. That thread stays in its wait until the test calls finish(), so a test
 * reads the file after finish() has joined the writer.
 */
#include "desktop_widgets/desktop_widgets.hpp"
#include "language/language.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/permissions.hpp"
#include "lib/startup.hpp"
#include "platform/headless/backend.hpp"
#include "support/log.hpp"
#include "support/shell_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace whiskly;
using namespace std::chrono_literals;
using desktop_widgets::DesktopWidgets;
using desktop_widgets::Pos;
using nlohmann::json;
using platform::PhysicalPosition;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr uint16_t port = 47634;
// The port is spelled out again in both addresses, so they have to change together with `port`;
// the capability added in Shell is granted for that number.
const std::string main_page = "http://localhost:47634/";
const std::string cat_page = "http://localhost:47634/desktop-widget.html?kind=cat";

// Stands in for the save thread's clock and thread start: every wait is
// recorded and holds until the test opens the gate, and a thread start can be
// made to fail the way a process out of threads fails.
class SaveGate {
public:
    // A std::thread that is still joinable when destroyed ends the process, so a test that never
    // opened the gate still has its saves released and joined here.
    ~SaveGate() { finish(); }

    // Both functions capture this gate by pointer, so it has to outlive whatever holds the
    // scheduler and must not move.
    desktop_widgets::SaveScheduler scheduler() {
        return {
            .sleep =
                [this](std::chrono::milliseconds delay) {
                    // The condition variable gives the mutex back while it waits, so the test can
                    // still call waits() or started() while a save is held here.
                    std::unique_lock lock(mutex_);
                    waits_.push_back(delay);
                    changed_.notify_all();
                    // No real time passes: the delay is only recorded, and with the gate already
                    // open the wait returns at once.
                    changed_.wait(lock, [this] { return open_; });
                },
            .spawn = [this](std::function<void()> work) -> platform::Status {
                // Held until the thread is in the list. The new thread needs the same mutex for
                // its first sleep, so it cannot get past that point before it is counted.
                std::lock_guard lock(mutex_);
                // Refused before a thread exists, so the work is dropped without running and the
                // caller gets only the error text.
                if (refuse_)
                    return std::unexpected(std::string("Resource temporarily unavailable"));
                threads_.emplace_back(std::move(work));
                return {};
            },
        };
    }

    void refuse_threads(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = refuse;
    }
    std::vector<std::chrono::milliseconds> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    size_t started() {
        std::lock_guard lock(mutex_);
        // Counts the threads not yet joined; finish() empties the list, so the count starts from 0
        // again after it.
        return threads_.size();
    }
    // Lets every save go on and waits until all of them are done.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            // The gate stays open after finish(), so a save started later runs straight through
            // its wait unless close() comes first.
            open_ = true;
            changed_.notify_all();
        }
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            // The threads are taken out under the lock but joined without it. A held save needs
            // this mutex to leave its wait, so joining with the mutex locked would never end.
            threads.swap(threads_);
        }
        for (auto& thread : threads)
            thread.join();
        std::lock_guard lock(mutex_);
        // Adds up over calls: two calls that join one save each give 2.
        finished_ += threads.size();
    }
    // Makes the saves scheduled from now on wait again.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    size_t finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::chrono::milliseconds> waits_;
    std::vector<std::thread> threads_;
    size_t finished_ = 0;
    bool open_ = false;
    bool refuse_ = false;
};

std::string read(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty text, so a missing file shows up as a
    // mismatch in the comparison and not as an exception.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The shell as start-up assembles it around the widgets: the app's commands
// and window hook, the main window, and the widget state with the positions
// file found in the configuration directory.
struct Shell {
    // Declared first and therefore destroyed last: the widgets keep a scheduler that points into
    // this gate.
    SaveGate gate;
    test_support::TempDir home;
    platform::headless::Backend backend{home.path()};
    std::unique_ptr<platform::App> app;
    std::shared_ptr<DesktopWidgets> widgets;

    explicit Shell(std::optional<platform::Monitor> monitor = platform::headless::make_monitor(
                       1920, 1080, 1050),
                   std::optional<std::string> saved = std::nullopt) {
        // Set before a widget window opens, because the default places are worked out from this
        // monitor.
        backend.set_monitor(std::move(monitor));
        platform::Builder builder(app_info());
        builder.manage(std::make_shared<language::AppLanguage>());
        for (auto& permission : permissions::shell_permissions())
            builder.permission(std::move(permission));
        builder.capability(permissions::configured_capability())
            .on_command(commands::dispatch)
            .on_window_event(on_window_event);
        app = std::move(*builder.build(backend, test_support::tiny_bundle()));
        if (saved) {
            std::filesystem::create_directories(file().parent_path());
            // The unnamed stream closes at the end of this statement, so the text is on disk
            // before DesktopWidgets::create runs below and the positions are loaded from it.
            std::ofstream(file()) << *saved;
        }
        widgets = DesktopWidgets::create(*app, port, gate.scheduler());
        app->manage(widgets);
        EXPECT_TRUE(app->add_capability(permissions::localhost_app(port)));
        EXPECT_TRUE(app->create_window(main_window_options(port)));
        // Drops the calls made by the set-up itself, so that a test can expect an empty list when
        // nothing should have happened.
        backend.clear_calls();
    }

    std::filesystem::path file() const {
        return home.path() / "config" / "com.lantor.whiskly.desktop" / "desktop-widgets.json";
    }

    platform::Result<json> call(const std::string& command, json args,
                                const std::string& label = "main") {
        // The page follows from the label: "main" speaks from the main page, and a different label
        // from the cat page, whatever kind it names.
        return backend.invoke(label, label == "main" ? main_page : cat_page, command, std::move(args));
    }
    platform::Result<json> set(const std::vector<std::string>& kinds) {
        return call("desktop_widgets_set", {{"kinds", kinds}});
    }

    std::vector<std::string> widget_labels() const {
        std::vector<std::string> labels;
        // Keeps the order in which the app lists its windows, so a test that expects several
        // labels sorts them first.
        for (const auto& window : app->windows())
            if (window->label() != "main")
                labels.push_back(window->label());
        return labels;
    }

    std::optional<PhysicalPosition> place(const std::string& label) const {
        auto* window = backend.window(label);
        // Tells "no such window" apart from a window at 0,0.
        if (!window)
            return std::nullopt;
        return *window->outer_position();
    }

    // The file as the save thread leaves it, once it has written.
    std::string saved_when_written() {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!std::filesystem::exists(file()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return read(file());
    }
};

using test_support::outcome;

} // namespace

TEST(DesktopWidgets, the_set_opens_the_wanted_kinds_of_the_table_and_closes_the_rest) {
    struct Case {
        std::vector<std::string> first;
        std::vector<std::string> then;
        std::vector<std::string> windows;
    };
    // Kinds match by exact spelling, and an unknown one is passed over without an error. In the
    // last case "Cat", "TODAY" and "widget-cat" name nothing, so the open cat is closed and no
    // window remains.
    for (const auto& c : std::vector<Case>{
             {{}, {}, {}},
             {{}, {"today"}, {"widget-today"}},
             {{}, {"today", "cat", "other"}, {"widget-cat", "widget-today"}},
             {{"cat", "today"}, {}, {}},
             {{"cat", "today"}, {"today"}, {"widget-today"}},
             {{"cat"}, {"Cat", "TODAY", "widget-cat"}, {}},
         }) {
        SCOPED_TRACE(json(c.first).dump() + " then " + json(c.then).dump());
        Shell shell;
        ASSERT_EQ(outcome(shell.set(c.first)), "ok null");
        ASSERT_EQ(outcome(shell.set(c.then)), "ok null");
        auto labels = shell.widget_labels();
        std::ranges::sort(labels);
        EXPECT_EQ(labels, c.windows);
    }
}

TEST(DesktopWidgets, a_widget_opens_as_a_frameless_card_on_its_page_below_every_window) {
    Shell shell;
    ASSERT_EQ(outcome(shell.set({"cat", "today"})), "ok null");
    EXPECT_THAT(shell.backend.calls(),
                Contains("create_window widget-cat http://localhost:47634/desktop-widget.html?kind=cat"));
    EXPECT_THAT(shell.backend.calls(),
                Contains("create_window widget-today http://localhost:47634/desktop-widget.html?kind=today"));
    // The two kinds differ in width alone, 170 against 344 logical pixels; the height of 170 and
    // the flags are common to both.
    for (auto [label, width] : {std::pair{"widget-cat", 170.0}, std::pair{"widget-today", 344.0}}) {
        SCOPED_TRACE(label);
        const auto& options = shell.backend.window(label)->options();
        EXPECT_EQ(options.title, "Whiskly");
        EXPECT_EQ(options.inner_size, (platform::LogicalSize{width, 170}));
        EXPECT_TRUE(options.transparent);
        EXPECT_FALSE(options.decorations);
        EXPECT_FALSE(options.always_on_top);
        EXPECT_TRUE(options.always_on_bottom);
        EXPECT_TRUE(options.visible_on_all_workspaces);
        EXPECT_FALSE(options.focused);
        EXPECT_FALSE(options.shadow);
        EXPECT_EQ(options.corner_radius, 22);
        EXPECT_EQ(options.share_process_with, "main");
        EXPECT_TRUE(options.visible);
        EXPECT_FALSE(options.overlay_title_bar);
        EXPECT_FALSE(options.focused);
    }
}

TEST(DesktopWidgets, asking_twice_for_the_same_widget_neither_reopens_nor_moves_it) {
    Shell shell;
    ASSERT_TRUE(shell.set({"cat"}));
    // Moves the cat away from its default place 1726,48, so that being put back there would show.
    // A reopening at the remembered place would leave the same position, which is why the call
    // list is checked as well.
    shell.backend.fire_moved("widget-cat", {300, 400});
    shell.backend.clear_calls();
    ASSERT_EQ(outcome(shell.set({"cat"})), "ok null");
    EXPECT_THAT(shell.backend.calls(), IsEmpty());
    EXPECT_EQ(shell.place("widget-cat"), (PhysicalPosition{300, 400}));
}

TEST(DesktopWidgets, a_widget_that_cannot_be_created_reports_why_and_leaves_the_others_alone) {
    Shell shell;
    ASSERT_TRUE(shell.set({"today"}));
    shell.backend.clear_calls();
    // The refusal stays in force for later creations, as the second set() below meets it again.
    // Both calls rely on "cat" being handled before "today".
    shell.backend.fail_window_creation("cannot open a window on this display");
    EXPECT_EQ(outcome(shell.set({"cat", "today"})), "error cannot open a window on this display");
    EXPECT_EQ(shell.widget_labels(), std::vector<std::string>{"widget-today"});
    EXPECT_THAT(shell.backend.calls(), IsEmpty());
    // The kinds after the one that failed are not touched either: "today" stays
    // open although it is no longer wanted.
    EXPECT_EQ(outcome(shell.set({"cat"})), "error cannot open a window on this display");
    EXPECT_EQ(shell.widget_labels(), std::vector<std::string>{"widget-today"});
}

TEST(DesktopWidgets, a_close_that_cannot_be_delivered_is_reported) {
    Shell shell;
    ASSERT_TRUE(shell.set({"cat"}));
    // Only the close is made to fail: the widget has opened normally, and the empty set then asks
    // for it to go.
    shell.backend.window("widget-cat")->fail("close");
    EXPECT_EQ(outcome(shell.set({})), "error close refused by the window system");
}

TEST(DesktopWidgets, without_a_saved_place_a_widget_opens_at_the_top_right_of_its_monitor) {
    // Its left edge is at 1920, so its right edge is 3840 and the cat belongs at 3840 - 194 =
    // 3646. A calculation that left out the origin would give 1726, on the first screen.
    platform::Monitor second{.name = "right",
                             .bounds = {{1920, 0}, {1920, 1080}},
                             .work_area = {{1920, 0}, {1920, 1050}},
                             .scale_factor = 1};
    struct Case {
        const char* what;
        std::optional<platform::Monitor> monitor;
        PhysicalPosition cat;
        PhysicalPosition today;
    };
    // The cat starts 194 logical pixels from the right edge, its width of 170 plus 24, and "today"
    // 360 further left, its width of 344 plus 16. At scale 2 that makes 2880 - 388 = 2492 and 2492
    // - 720 = 1772; at scale 1.5 it makes 2000 - 291 = 1709 and 1709 - 540 = 1169. The top
    // distance of 48 scales the same way, to 96 and 72.
    for (const auto& c : {
             Case{"2880 pixels at scale 2", platform::headless::make_monitor(2880, 1800, 1750, 2),
                  {2492, 96}, {1772, 96}},
             Case{"1920 pixels at scale 1", platform::headless::make_monitor(1920, 1080, 1050),
                  {1726, 48}, {1366, 48}},
             Case{"no monitor known", std::nullopt, {1246, 48}, {886, 48}},
             Case{"a second screen right of the first", second, {3646, 48}, {3286, 48}},
             Case{"scale 1.5 truncates", platform::headless::make_monitor(2000, 1200, 1200, 1.5),
                  {1709, 72}, {1169, 72}},
         }) {
        SCOPED_TRACE(c.what);
        Shell shell(c.monitor);
        ASSERT_EQ(outcome(shell.set({"cat", "today"})), "ok null");
        EXPECT_EQ(shell.place("widget-cat"), c.cat);
        EXPECT_EQ(shell.place("widget-today"), c.today);
    }
}

TEST(DesktopWidgets, a_monitor_that_cannot_be_asked_gives_the_fallback_place) {
    // The fallback equals the place on a screen 1440 wide at scale 1: 1440 - 194 = 1246, and 360
    // less is 886. A kind other than "cat" gets the place of "today".
    EXPECT_EQ(desktop_widgets::default_position("cat", std::nullopt), (PhysicalPosition{1246, 48}));
    EXPECT_EQ(desktop_widgets::default_position("anything", std::nullopt), (PhysicalPosition{886, 48}));
}

TEST(DesktopWidgets, a_saved_place_is_where_the_widget_opens_even_off_screen) {
    Shell shell(platform::headless::make_monitor(1920, 1080, 1050),
                R"({"cat":{"x":-100,"y":20},"phone":{"x":1,"y":2}})");
    ASSERT_EQ(outcome(shell.set({"cat", "today"})), "ok null");
    EXPECT_EQ(shell.place("widget-cat"), (PhysicalPosition{-100, 20}));
    // The place is part of the creation options, and no later set_outer_position is allowed for
    // the cat, so the window does not first appear somewhere else and then jump.
    EXPECT_EQ(shell.backend.window("widget-cat")->options().position, (PhysicalPosition{-100, 20}));
    EXPECT_THAT(shell.backend.calls(), Not(Contains(HasSubstr("set_outer_position widget-cat"))));
    EXPECT_EQ(shell.place("widget-today"), (PhysicalPosition{1366, 48}));
}

TEST(DesktopWidgets, a_missing_corrupt_or_unreadable_positions_file_starts_empty) {
    struct Case {
        const char* what;
        std::optional<std::string> text;
        desktop_widgets::Positions expected;
    };
    // One bad member empties the whole result. 2147483648 is one more than a signed 32-bit number
    // can hold, while -2147483648 is the lowest it can and is kept. In the last case the unknown
    // "w" is ignored and the order of x and y does not matter.
    for (const auto& c : std::vector<Case>{
             {"no file", std::nullopt, {}},
             {"not JSON", "{\"cat\":{\"x\":1,", {}},
             {"not an object", "[1,2]", {}},
             {"a fraction", R"({"cat":{"x":1.5,"y":2}})", {}},
             {"a text", R"({"cat":{"x":"1","y":2}})", {}},
             {"a member missing", R"({"cat":{"x":1}})", {}},
             {"beyond 32 bits", R"({"cat":{"x":2147483648,"y":2}})", {}},
             {"empty", "", {}},
             {"whole", R"({"cat":{"x":-2147483648,"y":7,"w":3},"today":{"y":2,"x":1}})",
              {{"cat", Pos{-2147483648, 7}}, {"today", Pos{1, 2}}}},
         }) {
        SCOPED_TRACE(c.what);
        Shell shell(platform::headless::make_monitor(1920, 1080, 1050), c.text);
        EXPECT_EQ(shell.widgets->positions.read_or({}), c.expected);
    }
    test_support::TempDir dir;
    EXPECT_TRUE(desktop_widgets::load_positions(dir.path()).empty()) << "a folder";
    EXPECT_TRUE(desktop_widgets::load_positions(std::nullopt).empty()) << "no configuration folder";
}

TEST(DesktopWidgets, a_drag_of_many_moves_is_written_once_half_a_second_after_it_began) {
    Shell shell;
    ASSERT_TRUE(shell.set({"cat"}));
    // Opening the widget at its default place is its first move.
    EXPECT_EQ(shell.gate.started(), 1u);
    // The last of the fifty moves is 100 + 50 and 200 - 50, so 150,150 is what the single save has
    // to write.
    for (int i = 1; i <= 50; ++i)
        shell.backend.fire_moved("widget-cat", {100 + i, 200 - i});
    EXPECT_EQ(shell.gate.started(), 1u);
    EXPECT_FALSE(std::filesystem::exists(shell.file()));

    shell.gate.finish();
    // One recorded wait shows that the moves neither started further saves nor extended the delay
    // of the first one.
    EXPECT_EQ(shell.gate.waits(), std::vector<std::chrono::milliseconds>{500ms});
    EXPECT_EQ(read(shell.file()), R"({"cat":{"x":150,"y":150}})");

    // The next drag schedules a save of its own, which keeps the other kinds.
    shell.gate.close();
    ASSERT_TRUE(shell.set({"cat", "today"}));
    shell.backend.fire_moved("widget-cat", {7, -8});
    shell.gate.finish();
    EXPECT_EQ(json::parse(read(shell.file())),
              json::parse(R"({"cat":{"x":7,"y":-8},"today":{"x":1366,"y":48}})"));
    // One save for the first drag and one for "today" together with the second move of the cat.
    EXPECT_EQ(shell.gate.finished(), 2u);
}

TEST(DesktopWidgets, only_widget_windows_are_remembered) {
    Shell shell;
    ASSERT_TRUE(shell.set({"cat"}));
    // Ends the save that came from opening the cat, so the positions compared below are settled.
    shell.gate.finish();
    auto before = shell.widgets->positions.read_or({});
    shell.backend.fire_moved("main", {10, 10});
    desktop_widgets::moved(*shell.app, "settings", 1, 2);
    // The prefix includes its dash: "widgetcat" is no widget label.
    desktop_widgets::moved(*shell.app, "widgetcat", 1, 2);
    desktop_widgets::moved(*shell.app, "", 1, 2);
    EXPECT_EQ(shell.widgets->positions.read_or({}), before);
    EXPECT_EQ(shell.gate.finished(), 1u);
    // Any kind after the prefix is kept; only the table's are ever opened.
    desktop_widgets::moved(*shell.app, "widget-phone", 5, 6);
    shell.gate.finish();
    EXPECT_EQ(json::parse(read(shell.file())),
              json::parse(R"({"cat":{"x":1726,"y":48},"phone":{"x":5,"y":6}})"));
}

TEST(DesktopWidgets, a_save_thread_that_cannot_start_is_logged_and_the_next_move_tries_again) {
    std::vector<std::string> lines;
    // Installed before the shell exists, and it collects into a local list; it is taken out again
    // before that list is examined.
    log::set_sink([&](log::Level level, std::string_view line) {
        if (level == log::Level::Warning)
            lines.emplace_back(line);
    });
    Shell shell;
    shell.gate.refuse_threads(true);
    ASSERT_EQ(outcome(shell.set({"cat"})), "ok null");
    log::set_sink({});
    EXPECT_THAT(lines, Contains(HasSubstr("[desktop-widgets] cannot start a thread to save the "
                                          "widget positions: Resource temporarily unavailable")));
    // The mark has to be cleared when the thread fails to start. Were it left set, later moves
    // would count on a save that never comes and the position would not be written again.
    EXPECT_FALSE(shell.widgets->save_pending.read_or(true));

    shell.gate.refuse_threads(false);
    shell.backend.fire_moved("widget-cat", {40, 50});
    shell.gate.finish();
    EXPECT_EQ(read(shell.file()), R"({"cat":{"x":40,"y":50}})");
}

TEST(DesktopWidgets, a_save_that_cannot_read_the_positions_leaves_the_file_as_it_was) {
    Shell shell(platform::headless::make_monitor(1920, 1080, 1050), R"({"cat":{"x":1,"y":2}})");
    // Unwinding destroys the guard in the middle of a change, which leaves the positions marked as
    // unreadable. The save still runs, as the count of 1 shows, but it writes neither the
    // half-made 999,999 nor the later 5,6.
    try {
        auto locked = shell.widgets->positions.lock();
        (**locked)["cat"] = Pos{999, 999};
        throw std::runtime_error("failed halfway");
    } catch (const std::runtime_error&) {
    }
    desktop_widgets::moved(*shell.app, "widget-cat", 5, 6);
    shell.gate.finish();
    EXPECT_EQ(shell.gate.finished(), 1u);
    EXPECT_EQ(read(shell.file()), R"({"cat":{"x":1,"y":2}})");
}

TEST(DesktopWidgets, the_payload_is_null_until_the_main_page_leaves_one_then_exactly_that) {
    Shell shell;
    EXPECT_EQ(outcome(shell.call("desktop_widget_payload", nullptr, "widget-cat")), "ok null");
    // The null follows a text on purpose: it has to replace the earlier payload and must not be
    // taken for "no change".
    for (const auto& value : {json{{"state", "kept"}, {"day", 5}, {"remaining", json::array()}},
                              json("any text"), json(nullptr), json::array({1, 2})}) {
        SCOPED_TRACE(value.dump());
        ASSERT_EQ(outcome(shell.call("desktop_widgets_payload_set", {{"payload", value}})), "ok null");
        EXPECT_EQ(outcome(shell.call("desktop_widget_payload", nullptr, "widget-cat")),
                  "ok " + value.dump());
    }
}

TEST(DesktopWidgets, commands_name_their_missing_or_ill_typed_keys) {
    Shell shell;
    struct Case {
        const char* command;
        json args;
        const char* expected;
    };
    // The refusal comes from reading the arguments, before the command acts, so no widget is open
    // at the end.
    for (const auto& c : {
             Case{"desktop_widgets_set", json::object(),
                  "error command desktop_widgets_set missing required key kinds"},
             Case{"desktop_widgets_set", {{"kinds", "cat"}},
                  "error invalid args `kinds` for command `desktop_widgets_set`: type must be "
                  "array, but is string"},
             Case{"desktop_widgets_payload_set", json::object(),
                  "error command desktop_widgets_payload_set missing required key payload"},
             Case{"desktop_widget_open", json::object(),
                  "error command desktop_widget_open missing required key link"},
         }) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(outcome(shell.call(c.command, c.args)), c.expected);
    }
    EXPECT_THAT(shell.widget_labels(), IsEmpty());
}

TEST(DesktopWidgets, a_click_shows_the_main_window_and_hands_the_link_to_its_page_only) {
    Shell shell;
    ASSERT_TRUE(shell.set({"cat"}));
    // Both pages listen for the event. The empty script list of the widget at the end therefore
    // shows that the event was addressed to the main page, and not merely that nobody else was
    // listening.
    for (const char* label : {"main", "widget-cat"})
        ASSERT_TRUE(shell.call("plugin:event|listen", {{"event", "desktop-widget-link"}, {"handler", 1}},
                               label));
    // Hidden and without a regular place among the apps, the main window has to be shown, focused
    // and given back its activation policy by the click.
    ASSERT_TRUE(shell.backend.window("main")->hide());
    shell.app->set_activation_policy(platform::ActivationPolicy::Accessory);

    for (const char* link : {"whiskly://habits?highlight=a%20b", "https://example.com/<x>", ""}) {
        SCOPED_TRACE(link);
        shell.backend.clear_calls();
        ASSERT_EQ(outcome(shell.call("desktop_widget_open", {{"link", link}}, "widget-cat")), "ok null");
        shell.backend.pump();
        EXPECT_EQ(shell.backend.activation_policy(), platform::ActivationPolicy::Regular);
        EXPECT_TRUE(*shell.backend.window("main")->is_visible());
        EXPECT_TRUE(shell.backend.window("main")->focused());
        const auto& delivered = shell.backend.window("main")->scripts();
        ASSERT_FALSE(delivered.empty());
        // dump() gives the link quoted and escaped as it stands in the script, and the closing
        // bracket makes it the last argument. The link arrives unchanged even when it is empty or
        // no address of the app.
        EXPECT_THAT(delivered.back(), HasSubstr("\"desktop-widget-link\"," + json(link).dump() + ")"));
    }
    EXPECT_THAT(shell.backend.window("widget-cat")->scripts(), IsEmpty());
}
