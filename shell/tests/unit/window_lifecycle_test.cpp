/*
 * Checks how menu identifiers turn into window operations and messages to the web page, using a
 * headless backend that records both. A fired identifier goes through the shell's menu hook, which
 * may hide, show or quit, and may forward an action to the page. Window operations appear in the
 * backend's call log, while forwarded actions appear as scripts of the main window once the
 * backend has been pumped. The table tests build a new backend and application for each case, so
 * nothing carries over between rows.
 */
#include "language/language.hpp"
#include "lib/app_menu.hpp"
#include "lib/config.hpp"
#include "lib/startup.hpp"
#include "lib/window_lifecycle.hpp"
#include "menu_bar/menu_bar.hpp"
#include "platform/headless/backend.hpp"

#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace whiskly;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Missing builds the application without a main window, so hiding and showing can be tried with
// nothing to act on.
enum class MainWindow { Open, Missing };

// The application with the shell's menu-event hook, its main window and a
// page in it that listens for the menu bar's actions.
std::unique_ptr<platform::App> build_app(platform::headless::Backend& backend,
                                         MainWindow main = MainWindow::Open) {
    platform::Builder builder(app_info());
    builder.manage(std::make_shared<language::AppLanguage>())
        .menu(app_menu)
        .on_menu_event(on_menu_event);
    auto app = builder.build(backend, test_support::tiny_bundle());
    EXPECT_TRUE(app.has_value());
    if (main == MainWindow::Open) {
        EXPECT_TRUE((*app)->create_window(main_window_options(47630)));
        (*app)->listen("main", "menu-bar-action", 1);
    }
    // Drops the entries made while building, so that tests can compare the whole log with the
    // calls of a single action.
    backend.clear_calls();
    return std::move(*app);
}

// The scripts that delivered "menu-bar-action" to the main window's page.
std::vector<std::string> delivered(platform::headless::Backend& backend) {
    // Pumping runs the queued deliveries; without it the scripts could be read too early. The main
    // window must exist, as its pointer is used unchecked.
    backend.pump();
    return backend.window("main")->scripts();
}

// The tail of the delivering script: for the payload quit it is "menu-bar-action","quit"). JSON
// encoding adds the quotes and escapes, and tests match it as a substring because the start of the
// script is not fixed here.
std::string delivery_of(const std::string& payload) {
    return "\"menu-bar-action\"," + nlohmann::json(payload).dump() + ")";
}

// Order counts, since the log is compared element by element: hiding changes the activation policy
// last, showing changes it first and focuses last.
const std::vector<std::string> hidden = {"hide main", "activation_policy accessory"};
const std::vector<std::string> shown = {"activation_policy regular", "show main", "set_focus main"};

} // namespace

TEST(MenuEvents, are_routed_by_their_exact_identifier) {
    struct Case {
        const char* id;
        std::vector<std::string> calls;
        // Nothing means no script at all, which differs from an empty string: the bare identifier
        // "app:" still delivers one action with an empty payload.
        std::optional<std::string> forwarded;
    };
    // The prefix "app:" decides whether the rest goes to the page, so "app:quit" is forwarded
    // without quitting. Forwarding "open", alone or with a suffix after a colon, also shows the
    // window. Matching is exact: another letter case, a trailing space or "open:menu-bar-settings"
    // without the prefix does nothing.
    const std::vector<Case> cases = {
        {"close-to-bar", hidden, std::nullopt},
        {"close-window", hidden, std::nullopt},
        {"open", shown, std::nullopt},
        {"quit", {"quit 0"}, std::nullopt},
        {"app:open:menu-bar-settings", shown, "open:menu-bar-settings"},
        {"app:open", shown, "open"},
        {"app:focus.pause", {}, "focus.pause"},
        {"app:quit", {}, "quit"},
        {"app:close-window", {}, "close-window"},
        {"app:Open", {}, "Open"},
        {"app:", {}, ""},
        {"Open", {}, std::nullopt},
        {"QUIT", {}, std::nullopt},
        {"close-window ", {}, std::nullopt},
        {"open:menu-bar-settings", {}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("id \"") + c.id + "\"");
        platform::headless::Backend backend;
        auto app = build_app(backend);

        backend.fire_menu(c.id);

        EXPECT_THAT(backend.calls(), ElementsAreArray(c.calls));
        auto scripts = delivered(backend);
        if (c.forwarded)
            EXPECT_THAT(scripts, ElementsAre(HasSubstr(delivery_of(*c.forwarded))));
        else
            EXPECT_THAT(scripts, IsEmpty());
    }
}

TEST(MenuEvents, quit_ends_the_application_with_exit_code_zero) {
    platform::headless::Backend backend;
    auto app = build_app(backend);
    backend.fire_menu("quit");
    EXPECT_EQ(backend.exit_code(), 0);
}

TEST(MainWindowLifecycle, hiding_keeps_the_window_and_its_page_for_showing_again) {
    platform::headless::Backend backend;
    auto app = build_app(backend);
    // The pointer is kept across hiding and showing so that it can be compared with the window
    // found afterwards; equal pointers and a surviving listener show that nothing was rebuilt.
    auto* window = backend.window("main");

    backend.fire_menu("close-window");
    EXPECT_FALSE(*window->is_visible());
    EXPECT_EQ(backend.activation_policy(), platform::ActivationPolicy::Accessory);
    EXPECT_FALSE(window->destroyed());

    show_main_window(*app);
    EXPECT_EQ(backend.window("main"), window) << "the same window, not a new one";
    EXPECT_TRUE(*window->is_visible());
    EXPECT_TRUE(window->focused());
    EXPECT_EQ(backend.activation_policy(), platform::ActivationPolicy::Regular);
    EXPECT_TRUE(app->has_listener("main", "menu-bar-action")) << "the page was not replaced";
}

// Each step runs whatever became of the one before. A refused operation is missing from the
// expected log while its neighbours remain, and without a window the activation policy still
// changes.
TEST(MainWindowLifecycle, a_refused_step_or_a_missing_window_leaves_the_rest_to_run) {
    struct Case {
        const char* name;
        MainWindow main;
        const char* refused; // window operation the window system refuses
        // Both functions are called directly, not through a menu identifier, so menu routing plays
        // no part in the result.
        void (*action)(platform::App&);
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"hide refused", MainWindow::Open, "hide", hide_to_menu_bar, {"activation_policy accessory"}},
        {"show refused", MainWindow::Open, "show", show_main_window,
         {"activation_policy regular", "set_focus main"}},
        {"focus refused", MainWindow::Open, "set_focus", show_main_window,
         {"activation_policy regular", "show main"}},
        {"no window to hide", MainWindow::Missing, nullptr, hide_to_menu_bar,
         {"activation_policy accessory"}},
        {"no window to show", MainWindow::Missing, nullptr, show_main_window,
         {"activation_policy regular"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::headless::Backend backend;
        auto app = build_app(backend, c.main);
        // The rows without a window have no operation to refuse, and looking up "main" there would
        // give no window to call fail on.
        if (c.refused)
            backend.window("main")->fail(c.refused);

        c.action(*app);

        EXPECT_THAT(backend.calls(), ElementsAreArray(c.calls));
    }
}

TEST(MenuBarActions, only_identifiers_of_web_entries_are_forwarded) {
    struct Case {
        const char* id;
        bool forwarded;
    };
    // Only one leading "app:" is removed, so "app:app:x" arrives as "app:x"; the substr(4) below
    // skips those four characters. The return value tells the caller whether the identifier was a
    // web entry, and it must agree with whether a script was delivered.
    for (auto c : {Case{"app:focus.pause", true}, Case{"app:", true}, Case{"app:app:x", true},
                   Case{"open", false}, Case{"quit", false}, Case{"App:focus.pause", false},
                   Case{"app", false}, Case{"", false}}) {
        SCOPED_TRACE(c.id);
        platform::headless::Backend backend;
        auto app = build_app(backend);

        EXPECT_EQ(menu_bar::forward_action(*app, c.id), c.forwarded);

        auto scripts = delivered(backend);
        if (c.forwarded)
            EXPECT_THAT(scripts, ElementsAre(HasSubstr(delivery_of(std::string(c.id).substr(4)))));
        else
            EXPECT_THAT(scripts, IsEmpty());
        EXPECT_THAT(backend.calls(), IsEmpty()) << "forwarding never touches a window";
    }
}
