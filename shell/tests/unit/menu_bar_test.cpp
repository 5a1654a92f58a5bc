/*
 * Drives the menu bar item from the page's command to what the tray shows. An update is parsed in
 * full and stored in MenuBar's guarded state; then the tray menu is installed if its entries
 * changed, an activity is begun or ended to match the countdown, and title and tooltip are
 * rendered from the clock. That order explains what survives a failure halfway. The ticker only
 * posts renders to the main loop, so the tests run them with pump(). Shell assembles the
 * application with a clock that moves only when a test moves it.
 */
#include "language/language.hpp"
#include "lib/app_menu.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/permissions.hpp"
#include "lib/port.hpp"
#include "lib/startup.hpp"
#include "lib/window_lifecycle.hpp"
#include "menu_bar/menu_bar.hpp"
#include "platform/headless/backend.hpp"
#include "support/temp_dir.hpp"

#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace whiskly;
using namespace std::chrono_literals;
using menu_bar::MenuBar;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr uint16_t port = 47633;
// Has to name the port above: update() passes this address as the calling page, and the capability
// is added for the page on that port.
const std::string page = "http://localhost:47633/";
constexpr int64_t max_ms = std::numeric_limits<int64_t>::max();
constexpr int64_t min_ms = std::numeric_limits<int64_t>::min();

// Missing builds the application without its status item, for tests of updates that have nowhere
// to show and of creating the item.
enum class Tray { Created, Missing };

// The shell's application as start-up assembles it, with a clock the test
// sets, the main window and, unless asked otherwise, the status item.
struct Shell {
    // Declared before app so that it is destroyed after it, as the application is built on this
    // backend.
    platform::headless::Backend backend;
    // The time the menu bar sees. A test moves it by assignment, and nothing is drawn again until
    // a render follows.
    int64_t now_ms = 1'700'000'000'000;
    // The clock captures this, so a Shell has to stay where it was constructed; the tests hold it
    // as a local variable.
    std::shared_ptr<MenuBar> bar = std::make_shared<MenuBar>(
        [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms)); });
    std::unique_ptr<platform::App> app;

    explicit Shell(Tray tray = Tray::Created) {
        platform::Builder builder(app_info());
        builder.manage(bar);
        builder.manage(std::make_shared<language::AppLanguage>());
        for (auto& permission : permissions::shell_permissions())
            builder.permission(std::move(permission));
        builder.capability(permissions::configured_capability())
            .on_command(commands::dispatch)
            .on_menu_event(on_menu_event)
            .menu(app_menu);
        app = std::move(*builder.build(backend, test_support::tiny_bundle()));
        // Without the capability for the local page, the commands sent by update() would have no
        // permission to rest on.
        EXPECT_TRUE(app->add_capability(permissions::localhost_app(port)));
        EXPECT_TRUE(app->create_window(main_window_options(port)));
        // The menu is built with no page entries, so the item starts with the fixed ones.
        // build_menu needs the application, which is why this comes after build().
        if (tray == Tray::Created) {
            EXPECT_TRUE(app->create_tray({.id = "main-tray",
                                          .icon_png = menu_bar::paw_icon(),
                                          .menu = *menu_bar::build_menu(*app, {})}));
        }
        // Forgets the calls made by start-up, so each test sees only what it caused itself.
        backend.clear_calls();
    }

    // As the page sends it: the JSON text is parsed the way the bridge parses it.
    platform::Result<json> update(const std::string& state_text) {
        // Parsing the text keeps number forms such as 1e3 or an integer beyond 64 bits exactly as
        // a page could send them.
        return backend.invoke("main", page, "menu_bar_update",
                              json::parse(R"({"state":)" + state_text + "}"));
    }
    // For states written as C++ values. A bare string literal would fit both overloads, so callers
    // with JSON text wrap it in std::string.
    platform::Result<json> update(const json& state) {
        return backend.invoke("main", page, "menu_bar_update", {{"state", state}});
    }

    // Dereferences the lookup, so it may be used only in a Shell that was built with its tray.
    platform::headless::HeadlessTray& tray() const { return *backend.tray("main-tray"); }
    // Reads the state without failing on a poisoned lock. The marked prefix then turns up in the
    // failing comparison and tells what happened.
    menu_bar::MenuBarState stored() const {
        menu_bar::MenuBarState poisoned;
        poisoned.prefix = "poisoned";
        return bar->state.read_or(poisoned);
    }

    // Matches by prefix, because recorded calls carry details after their name, and keeps the
    // order of the record.
    std::vector<std::string> calls_of(std::string_view kind) const {
        std::vector<std::string> found;
        for (const auto& call : backend.calls())
            if (call.starts_with(kind))
                found.push_back(call);
        return found;
    }
};

// The tray's entries in a form a failing test can print.
std::vector<std::string> entries(const std::vector<platform::TrayEntry>& menu) {
    std::vector<std::string> described;
    for (const auto& entry : menu) {
        if (std::holds_alternative<platform::Separator>(entry)) {
            described.push_back("---");
            continue;
        }
        const auto& item = std::get<platform::MenuItem>(entry);
        // Tray entries must not carry shortcuts, and this is checked for every menu a test
        // describes.
        EXPECT_EQ(item.accelerator, "") << item.id << " has a shortcut";
        // An item becomes its id and label with a blank between, so a disabled "app:info" reads
        // "(disabled) app:info" followed by its label.
        described.push_back((item.enabled ? "" : "(disabled) ") + item.id + " " + item.label);
    }
    return described;
}

// Throws while holding the lock, so the value is left poisoned when the guard unwinds. As a
// template it can spoil the state and the activity separately, which shows what each failure
// affects.
template <typename T> void poison(support::Guarded<T>& guarded) {
    std::thread([&] {
        try {
            auto held = guarded.lock();
            throw std::runtime_error("task failed");
        } catch (const std::runtime_error&) {
        }
    }).join();
}

// Polls until the ticker has woken `count` more times than `since`.
void wait_for_ticks(const MenuBar& bar, uint64_t since, uint64_t count) {
    // A deadline turns a dead ticker into a failed test instead of an endless wait.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (bar.ticks() < since + count) {
        // A fatal assertion leaves only this helper, so the calling test still runs on to its own
        // checks.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the ticker stopped ticking";
        std::this_thread::sleep_for(1ms);
    }
}

// In the form entries() gives: "open Open Whiskly" is the id "open" with the label "Open Whiskly".
// The labels are the English ones.
const std::vector<std::string> fixed_entries = {"open Open Whiskly", "---", "quit Quit Whiskly"};

} // namespace

TEST(MenuBarTitle, counts_down_in_whole_seconds_rounded_up_between_prefix_and_suffix) {
    struct Case {
        const char* name;
        int64_t now;
        json state;
        std::optional<std::string> title;
        std::string tooltip;
    };
    const int64_t now = 1'700'000'000'000;
    // 1500 ms left count as 2 seconds, shown as 0:02. 3599000 ms are exactly 3599 seconds, 59:59,
    // and one millisecond more makes 3600 seconds, where the hours appear. Seconds always have two
    // digits, the leading field has no padding, and a target already reached shows 0:00. White
    // space is trimmed from the ends of the finished title, and if nothing is left there is no
    // title and the tooltip falls back to the name. A clock at -5000 counts as 0, so a target of
    // 1500 shows 0:02 and not 0:07.
    const std::vector<Case> cases = {
        {"1.5 s ahead", now, {{"countdownTo", now + 1500}}, "0:02", "0:02"},
        {"now", now, {{"countdownTo", now}}, "0:00", "0:00"},
        {"past", now, {{"countdownTo", now - 60'000}}, "0:00", "0:00"},
        {"the epoch", now, {{"countdownTo", 0}}, "0:00", "0:00"},
        {"one hour", now, {{"countdownTo", now + 3'600'000}}, "1:00:00", "1:00:00"},
        {"a second short of an hour", now, {{"countdownTo", now + 3'599'000}}, "59:59", "59:59"},
        {"a millisecond more", now, {{"countdownTo", now + 3'599'001}}, "1:00:00", "1:00:00"},
        {"25 minutes", now, {{"countdownTo", now + 25 * 60'000}}, "25:00", "25:00"},
        {"between glyphs", now, {{"prefix", "☕ "}, {"countdownTo", now + 65'000}, {"suffix", " 🎙"}},
         "☕ 1:05 🎙", "☕ 1:05 🎙"},
        {"a prefix with its space alone", now, {{"prefix", "☕ "}}, "☕", "☕"},
        {"other white space trimmed", now, {{"prefix", "\u00a0\u3000⏸ 23:05\t"}, {"suffix", "\n"}},
         "⏸ 23:05", "⏸ 23:05"},
        {"all empty", now, json::object(), std::nullopt, "Whiskly"},
        {"only spaces", now, {{"prefix", "  "}, {"suffix", " "}}, std::nullopt, "Whiskly"},
        {"the earliest instant", now, {{"countdownTo", min_ms}}, "0:00", "0:00"},
        {"the latest instant, clock at the epoch", 0, {{"countdownTo", max_ms}},
         "2562047788015:12:55", "2562047788015:12:55"},
        {"clock before the epoch reads as the epoch", -5'000, {{"countdownTo", 1500}}, "0:02", "0:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        // Set before the update, because the update renders at once with the clock as it stands.
        shell.now_ms = c.now;
        ASSERT_TRUE(shell.update(c.state));
        EXPECT_EQ(shell.tray().title(), c.title);
        EXPECT_EQ(shell.tray().tooltip(), c.tooltip);
    }
}

TEST(MenuBarTitle, follows_the_clock_without_another_update) {
    Shell shell;
    ASSERT_TRUE(shell.update(json{{"countdownTo", shell.now_ms + 5'000}}));
    EXPECT_EQ(shell.tray().title(), "0:05");
    // 5000 - 4001 leaves 999 ms, which still rounds up to one second.
    shell.now_ms += 4'001;
    // No ticker runs in this test, so the render is called by hand. It works from the stored
    // target and the clock alone.
    menu_bar::render(*shell.app);
    EXPECT_EQ(shell.tray().title(), "0:01");
    shell.now_ms += 10'000;
    menu_bar::render(*shell.app);
    EXPECT_EQ(shell.tray().title(), "0:00") << "stays at zero once the target has passed";
}

TEST(MenuBarState, refuses_values_of_the_wrong_kind_and_keeps_the_state_it_had) {
    struct Case {
        const char* state;
        const char* why;
    };
    // Every refusal opens with this text; the cases hold only the part that tells them apart.
    const std::string invalid = "invalid args `state` for command `menu_bar_update`: ";
    for (auto c : {
             // The written form counts: 1e3 is a whole number but parses as floating point, so it
             // is refused. 9223372036854775808 is one above the signed maximum and parses as
             // unsigned, while -9223372036854775809 fits no integer type, becomes floating point
             // and gets the other message.
             Case{R"({"countdownTo": 1.5})", "`countdownTo` must be a whole number of milliseconds, but is 1.5"},
             Case{R"({"countdownTo": 1e3})", "`countdownTo` must be a whole number of milliseconds"},
             Case{R"({"countdownTo": "5"})", "`countdownTo` must be an integer or null, but is string"},
             Case{R"({"countdownTo": 9223372036854775808})", "beyond the signed 64-bit range"},
             Case{R"({"countdownTo": 18446744073709551615})", "beyond the signed 64-bit range"},
             Case{R"({"countdownTo": -9223372036854775809})", "must be a whole number"},
             Case{R"({"countdownTo": true})", "must be an integer or null, but is boolean"},
             Case{R"({"prefix": 5})", "`prefix` must be a string, but is number"},
             Case{R"({"suffix": null})", "`suffix` must be a string, but is null"},
             Case{R"({"items": {"id": "a", "label": "A"}})", "`items` must be an array, but is object"},
             Case{R"({"items": [{"label": "Pause"}]})", "`items[0].id` is missing"},
             Case{R"({"items": [{"id": "a", "label": "A"}, {"id": "focus.pause"}]})", "`items[1].label` is missing"},
             Case{R"({"items": [{"id": "a", "label": "A", "enabled": "yes"}]})",
                  "`items[0].enabled` must be a boolean, but is string"},
             Case{R"({"items": [{"id": 7, "label": "A"}]})", "`items[0].id` must be a string, but is number"},
             Case{R"({"items": ["-"]})", "`items[0]` must be an object, but is string"},
             Case{R"(5)", "the state must be an object, but is number"},
             Case{R"(null)", "the state must be an object, but is null"},
         }) {
        SCOPED_TRACE(c.state);
        Shell shell;
        // Stores a valid state first, so that a refused one can be seen to leave prefix, countdown
        // and items alone.
        ASSERT_TRUE(shell.update(json{{"prefix", "kept "}, {"countdownTo", shell.now_ms + 60'000},
                                      {"items", {{{"id", "a"}, {"label", "A"}}}}}));
        shell.backend.clear_calls();

        auto refused = shell.update(std::string(c.state));

        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error(), StartsWith(invalid));
        EXPECT_THAT(refused.error(), HasSubstr(c.why));
        EXPECT_EQ(shell.stored().prefix, "kept ");
        EXPECT_EQ(shell.stored().countdown_to, shell.now_ms + 60'000);
        // The item was sent without "enabled", which therefore defaults to true.
        EXPECT_EQ(shell.stored().items, (std::vector<menu_bar::MenuBarItem>{{"a", "A", true}}));
        EXPECT_THAT(shell.backend.calls(), IsEmpty()) << "nothing is shown for a refused state";
    }
}

TEST(MenuBarState, takes_every_integer_instant_null_and_unknown_keys) {
    struct Case {
        const char* state;
        std::optional<int64_t> countdown;
    };
    // Both ends of the signed 64-bit range are valid instants, null means the same as leaving the
    // key out, and unknown keys are ignored in the state as well as inside an item.
    for (auto c : {
             Case{R"({"countdownTo": 9223372036854775807})", max_ms},
             Case{R"({"countdownTo": -9223372036854775808})", min_ms},
             Case{R"({"countdownTo": 0})", 0},
             Case{R"({"countdownTo": null})", std::nullopt},
             Case{R"({})", std::nullopt},
             Case{R"({"title": "24:59", "colour": [1], "countdownTo": 42,
                      "items": [{"id": "a", "label": "A", "icon": "paw"}]})", 42},
         }) {
        SCOPED_TRACE(c.state);
        Shell shell;
        ASSERT_TRUE(shell.update(std::string(c.state)));
        EXPECT_EQ(shell.stored().countdown_to, c.countdown);
    }
    // A call without any state is refused earlier, with the general message for a missing key and
    // not the one for an invalid argument.
    Shell shell;
    EXPECT_EQ(shell.backend.invoke("main", page, "menu_bar_update", json::object()).error(),
              "command menu_bar_update missing required key state");
}

TEST(MenuBarMenu, puts_the_web_entries_above_the_fixed_ones) {
    struct Case {
        const char* name;
        json items;
        std::vector<std::string> menu;
    };
    // Page entries are followed by a separator and then the fixed entries. With no page entries
    // there is no separator either, so that case uses fixed_entries directly.
    auto with_fixed = [](std::vector<std::string> web) {
        web.push_back("---");
        web.insert(web.end(), fixed_entries.begin(), fixed_entries.end());
        return web;
    };
    // The id "-" makes a separator and its label is dropped. Other ids get the prefix "app:", so a
    // page entry called "quit" becomes "app:quit" and cannot set off the shell's own "quit".
    // Underscores in labels stay as they are.
    const std::vector<Case> cases = {
        {"no items", json::array(), fixed_entries},
        {"a separator keeps no label", {{{"id", "-"}, {"label", "not shown"}, {"enabled", true}}},
         with_fixed({"---"})},
        {"the page's order, disabled ones disabled, labels literal",
         {{{"id", "info"}, {"label", "Focusing · 25 min left"}, {"enabled", false}},
          {{"id", "focus.pause"}, {"label", "Pause _Focus"}},
          {{"id", "-"}, {"label", ""}},
          {{"id", "open:menu-bar-settings"}, {"label", "Menu Bar Settings…"}, {"enabled", true}}},
         with_fixed({"(disabled) app:info Focusing · 25 min left", "app:focus.pause Pause _Focus", "---",
                     "app:open:menu-bar-settings Menu Bar Settings…"})},
        {"ids the shell uses itself stay the page's",
         {{{"id", "quit"}, {"label", "Quit?"}}, {{"id", "open"}, {"label", "Open?"}}},
         with_fixed({"app:quit Quit?", "app:open Open?"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        ASSERT_TRUE(shell.update(json{{"items", c.items}}));
        EXPECT_THAT(entries(shell.tray().menu()), ElementsAreArray(c.menu));
    }
}

TEST(MenuBarMenu, is_installed_again_only_when_its_entries_change) {
    Shell shell;
    json items = {{{"id", "focus.pause"}, {"label", "Pause Focus"}}};
    ASSERT_TRUE(shell.update(json{{"prefix", "a"}, {"items", items}}));
    // One installation, because the entries went from none to one.
    EXPECT_THAT(shell.calls_of("set_tray_menu"), ElementsAre("set_tray_menu main-tray"));
    shell.backend.clear_calls();

    // Prefix and countdown are new but the items are the same, so only the title may change. The
    // target equals the clock, hence "b0:00".
    ASSERT_TRUE(shell.update(json{{"prefix", "b"}, {"countdownTo", shell.now_ms}, {"items", items}}));
    EXPECT_THAT(shell.calls_of("set_tray_menu"), IsEmpty()) << "a new prefix, the same entries";
    EXPECT_EQ(shell.tray().title(), "b0:00");

    // Changes one field at a time, each on top of the last, to show that every field of an item
    // takes part in the comparison.
    for (const char* field : {"label", "id", "enabled"}) {
        SCOPED_TRACE(field);
        shell.backend.clear_calls();
        // The flag is a boolean and is switched off, while the two texts get a character appended.
        if (std::string(field) == "enabled")
            items[0][field] = false;
        else
            items[0][field] = items[0][field].get<std::string>() + "!";
        ASSERT_TRUE(shell.update(json{{"items", items}}));
        EXPECT_THAT(shell.calls_of("set_tray_menu"), ElementsAre("set_tray_menu main-tray"));
    }
    shell.backend.clear_calls();
    // A separator added at the end changes no existing item, yet it has to count as a change.
    items.push_back({{"id", "-"}, {"label", ""}});
    ASSERT_TRUE(shell.update(json{{"items", items}}));
    EXPECT_THAT(shell.calls_of("set_tray_menu"), ElementsAre("set_tray_menu main-tray"));
}

TEST(MenuBarMenu, a_new_interface_language_relabels_the_fixed_entries_and_keeps_the_web_ones) {
    Shell shell;
    ASSERT_TRUE(shell.update(json{{"prefix", "⏸"}, {"items", {{{"id", "focus.resume"}, {"label", "Resume Focus"}}}}}));

    // Changing the language has to build the tray menu again as well, from the stored page
    // entries, whose labels the shell does not translate.
    ASSERT_TRUE(language::app_language_set(*shell.app, "de"));

    EXPECT_THAT(entries(shell.tray().menu()),
                ElementsAre("app:focus.resume Resume Focus", "---", "open Whiskly öffnen", "---",
                            "quit Whiskly beenden"));
    EXPECT_EQ(shell.stored().prefix, "⏸");
    EXPECT_EQ(shell.stored().items.size(), 1u);
}

// A missing item is no error: the state is kept and both the update and the rebuild succeed
// without touching the backend.
TEST(MenuBarMenu, without_the_item_updates_are_stored_and_nothing_is_shown) {
    Shell shell(Tray::Missing);
    ASSERT_TRUE(shell.update(json{{"prefix", "☕"}, {"items", {{{"id", "x"}, {"label", "X"}}}}}));
    ASSERT_TRUE(menu_bar::rebuild_menu(*shell.app));
    EXPECT_EQ(shell.stored().prefix, "☕");
    EXPECT_THAT(shell.backend.calls(), IsEmpty());
}

TEST(MenuBarActivity, is_held_exactly_while_a_countdown_is_shown) {
    Shell shell;
    // The number is the activity's id. It goes up with each new activity, which lets the test tell
    // a kept one from a new one.
    const std::string begun = "begin_activity 1 A focus session is counting down in the menu bar";

    ASSERT_TRUE(shell.update(json{{"countdownTo", shell.now_ms + 60'000}}));
    // Moving the target keeps the running activity, so no second one is begun.
    ASSERT_TRUE(shell.update(json{{"countdownTo", shell.now_ms + 90'000}, {"prefix", "☕ "}}));
    EXPECT_THAT(shell.calls_of("begin_activity"), ElementsAre(begun)) << "once over two countdowns";
    EXPECT_THAT(shell.calls_of("end_activity"), IsEmpty());

    ASSERT_TRUE(shell.update(json{{"countdownTo", nullptr}, {"prefix", "⏸ 23:05"}}));
    // No countdown was running before this update either, so the activity must not be ended a
    // second time.
    ASSERT_TRUE(shell.update(json::object()));
    EXPECT_THAT(shell.calls_of("end_activity"), ElementsAre("end_activity 1"));
    EXPECT_THAT(shell.backend.activities(), IsEmpty());

    // Even a target one millisecond away begins an activity. It gets id 2, since the first one has
    // ended.
    ASSERT_TRUE(shell.update(json{{"countdownTo", shell.now_ms + 1}}));
    EXPECT_THAT(shell.backend.activities(), ElementsAre(2u)) << "a new countdown, a new activity";
}

TEST(MenuBarActivity, a_menu_that_cannot_be_installed_fails_the_update_and_leaves_activity_and_title) {
    Shell shell;
    ASSERT_TRUE(shell.update(json{{"countdownTo", shell.now_ms + 60'000}}));
    ASSERT_THAT(shell.backend.activities(), ElementsAre(1u));
    // Armed only after the first update, so that there is a running activity and a title to be
    // left alone.
    shell.backend.fail_tray_menu("menu refused by the panel");
    shell.backend.clear_calls();

    // This state has no countdown and would normally end the activity. Installing the menu comes
    // first, and its failure returns before the activity and the title are reached.
    auto failed = shell.update(json{{"prefix", "⏸"}, {"items", {{{"id", "focus.resume"}, {"label", "Resume"}}}}});

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "menu refused by the panel");
    EXPECT_EQ(shell.stored().prefix, "⏸") << "the new state stays stored";
    EXPECT_THAT(shell.backend.activities(), ElementsAre(1u)) << "the activity is left as it was";
    EXPECT_THAT(shell.backend.calls(), IsEmpty()) << "and nothing is rendered";
    // Still the title of the first update: 60000 ms are 60 seconds, shown as 1:00.
    EXPECT_EQ(shell.tray().title(), "1:00");
}

TEST(MenuBarState, a_poisoned_state_refuses_updates_renders_nothing_and_rebuilds_the_fixed_menu) {
    Shell shell;
    ASSERT_TRUE(shell.update(json{{"prefix", "☕"}, {"items", {{{"id", "x"}, {"label", "X"}}}}}));
    poison(shell.bar->state);
    shell.backend.clear_calls();

    auto refused = shell.update(json{{"prefix", "new"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
    // Rendering has no result through which to report a failure, so with a poisoned state it does
    // nothing.
    menu_bar::render(*shell.app);
    EXPECT_THAT(shell.backend.calls(), IsEmpty());

    // The stored page entries can no longer be read, so the menu is rebuilt without them and keeps
    // the fixed entries, Quit among them.
    ASSERT_TRUE(menu_bar::rebuild_menu(*shell.app));
    EXPECT_THAT(entries(shell.tray().menu()), ElementsAreArray(fixed_entries));
}

TEST(MenuBarActivity, a_poisoned_activity_still_lets_the_update_render) {
    Shell shell;
    // The activity has a lock of its own. Losing it costs the begin and end calls, but the state
    // can still be read and the title is rendered.
    poison(shell.bar->activity);
    ASSERT_TRUE(shell.update(json{{"countdownTo", shell.now_ms + 2'000}}));
    EXPECT_THAT(shell.calls_of("begin_activity"), IsEmpty());
    EXPECT_EQ(shell.tray().title(), "0:02");
}

TEST(MenuBarTicker, renders_on_the_main_thread_only_while_a_countdown_runs) {
    Shell shell;
    menu_bar::start_ticker(*shell.app, 10ms);

    // Waits for real wake-ups, so the empty record below shows that the ticker ran and chose to
    // post nothing.
    wait_for_ticks(*shell.bar, 0, 5);
    shell.backend.pump();
    EXPECT_THAT(shell.backend.calls(), IsEmpty()) << "no countdown, nothing posted";

    ASSERT_TRUE(shell.update(json{{"countdownTo", shell.now_ms + 10'000}}));
    // The update rendered once itself; that call must not be mistaken for one of the ticker's.
    shell.backend.clear_calls();
    // The countdown was set 10 seconds ahead, so the renders that run in pump() have to show 0:07.
    shell.now_ms += 3'000;
    auto ticks = shell.bar->ticks();
    wait_for_ticks(*shell.bar, ticks, 3);
    EXPECT_THAT(shell.backend.calls(), IsEmpty()) << "renders wait for the main loop";
    shell.backend.pump();
    // Asks for two title calls out of at least three ticks, so the check does not depend on exact
    // timing.
    EXPECT_GE(shell.calls_of("set_tray_title").size(), 2u);
    EXPECT_EQ(shell.tray().title(), "0:07");

    ASSERT_TRUE(shell.update(json{{"countdownTo", nullptr}}));
    // A tick that read the countdown just before it was cleared may still post.
    wait_for_ticks(*shell.bar, shell.bar->ticks(), 2);
    // Runs what was still posted and then forgets it, so the next five ticks are judged on their
    // own.
    shell.backend.pump();
    shell.backend.clear_calls();
    wait_for_ticks(*shell.bar, shell.bar->ticks(), 5);
    shell.backend.pump();
    EXPECT_THAT(shell.backend.calls(), IsEmpty()) << "cleared, nothing posted any more";
}

TEST(MenuBarTicker, a_poisoned_state_is_skipped) {
    Shell shell;
    ASSERT_TRUE(shell.update(json{{"countdownTo", shell.now_ms + 10'000}}));
    // The countdown stays in the state but can no longer be read, so a tick cannot know of it and
    // must post nothing.
    poison(shell.bar->state);
    shell.backend.clear_calls();
    menu_bar::start_ticker(*shell.app, 10ms);
    // Three ticks show that the ticker survives the poisoned lock and keeps on waking.
    wait_for_ticks(*shell.bar, 0, 3);
    shell.backend.pump();
    EXPECT_THAT(shell.backend.calls(), IsEmpty());
}

TEST(MenuBarStartup, creates_the_paw_with_the_fixed_menu_after_the_main_window) {
    test_support::TempDir home;
    platform::headless::Backend backend(home.path());
    // With an empty span choose_port finds a port itself, so the test does not depend on a fixed
    // one being free.
    auto chosen = choose_port(std::span<const uint16_t>{});
    ASSERT_TRUE(chosen);

    ASSERT_EQ(run_on(backend, test_support::tiny_bundle(), *chosen), 0);

    auto calls = backend.calls();
    auto window = std::ranges::find(calls, "create_window main http://localhost:" + std::to_string(*chosen));
    auto tray = std::ranges::find(calls, "create_tray main-tray");
    ASSERT_NE(tray, calls.end());
    // Also fails if the window was never created, because the search would then give the end,
    // which lies after the tray's entry.
    EXPECT_LT(window, tray);
    auto* item = backend.tray("main-tray");
    ASSERT_NE(item, nullptr);
    EXPECT_THAT(entries(item->menu()), ElementsAreArray(fixed_entries));
    // Nothing has been rendered yet, so title and tooltip are both unset. The name appears as the
    // tooltip only after an update.
    EXPECT_EQ(item->title(), std::nullopt);
    EXPECT_EQ(item->tooltip(), std::nullopt);
    auto paw = menu_bar::paw_icon();
    EXPECT_TRUE(std::ranges::equal(item->icon(), paw));
    EXPECT_TRUE(platform::check_tray_icon(paw)) << platform::check_tray_icon(paw).error();
}

TEST(MenuBarStartup, an_item_that_cannot_be_created_fails_setup_with_its_reason) {
    test_support::TempDir home;
    platform::headless::Backend backend(home.path());
    backend.fail_tray_creation("no status items on this platform");
    auto chosen = choose_port(std::span<const uint16_t>{});
    ASSERT_TRUE(chosen);

    ::testing::internal::CaptureStderr();
    // run_on gives back just an exit code, so the reason has to be read from what it prints to
    // stderr.
    int code = run_on(backend, test_support::tiny_bundle(), *chosen);
    std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, 1);
    EXPECT_THAT(printed, HasSubstr("Failed to setup app: error encountered during setup hook: "
                                   "no status items on this platform"));
}

TEST(TrayIcon, only_a_44_pixel_square_rgba_png_is_taken) {
    auto paw = menu_bar::paw_icon();
    std::vector<std::byte> png(paw.begin(), paw.end());
    // Works on a copy and overwrites from the given offset, so the good icon serves as the start
    // of every case.
    auto with = [&](size_t at, std::initializer_list<unsigned> bytes) {
        auto changed = png;
        for (unsigned b : bytes)
            changed[at++] = std::byte(b);
        return changed;
    };
    // A null error marks the one image that has to be accepted.
    struct Case {
        const char* name;
        std::vector<std::byte> image;
        const char* error;
    };
    // The offsets follow the PNG header: width in bytes 16 to 19 and height in 20 to 23, highest
    // byte first, then the sample depth at 24 and the colour type at 25, where 2 is RGB without
    // alpha. The first 20 bytes end before the height, so the cut image cannot be measured.
    for (const auto& c : std::vector<Case>{
             {"the paw", png, nullptr},
             {"not a PNG", with(1, {'J'}), "the tray icon is not a PNG image"},
             {"cut short", std::vector<std::byte>(png.begin(), png.begin() + 20), "not a PNG image"},
             {"45 wide", with(16, {0, 0, 0, 45}), "must be a 44x44 RGBA PNG, not 45x44"},
             {"22 high", with(20, {0, 0, 0, 22}), "not 44x22"},
             {"RGB only", with(25, {2}), "not 44x44 without 8-bit RGBA samples"},
             {"16-bit samples", with(24, {16}), "without 8-bit RGBA samples"},
         }) {
        SCOPED_TRACE(c.name);
        // Built without the item, so the id "main-tray" is still free for the one created below.
        Shell shell(Tray::Missing);
        auto created = shell.app->create_tray({.id = "main-tray", .icon_png = c.image, .menu = {}});
        if (!c.error) {
            EXPECT_TRUE(created);
            continue;
        }
        ASSERT_FALSE(created);
        EXPECT_THAT(created.error(), HasSubstr(c.error));
        // A refused icon must leave no trace: no item under this id, and no call to the backend to
        // create one.
        EXPECT_EQ(shell.app->tray("main-tray"), nullptr);
        EXPECT_THAT(shell.backend.calls(), Not(Contains("create_tray main-tray")));
    }
}
