#include "language/language.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/permissions.hpp"
#include "platform/headless/backend.hpp"
#include "platform/page_bridge.hpp"

#include "support/shell_app.hpp"
#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace whiskly;
using namespace whiskly::platform;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

constexpr uint16_t port = 47631;
const std::string app_page = "http://localhost:47631/";

// The shell's application as start-up assembles it, with the app server's
// capability for `port` and the windows pages call from.
struct Shell {
    headless::Backend backend;
    std::unique_ptr<App> app;

    Shell() {
        Builder builder(app_info());
        builder.manage(std::make_shared<language::AppLanguage>());
        test_support::add_shell_commands(builder);
        builder.capability(permissions::configured_capability());
        app = std::move(*builder.build(backend, test_support::tiny_bundle()));
        test_support::allow_app_and_main(*app, port);
        test_support::open_windows(*app, {"main", "widget-cat", "settings"}, app_page);
    }

    Result<json> call(const std::string& label, const std::string& url, const std::string& command,
                      json args = json::object(), bool top_frame = true) {
        return backend.invoke(label, url, command, std::move(args), top_frame);
    }
};

using test_support::outcome;

} // namespace

TEST(CommandBridge, only_the_app_servers_top_level_pages_in_the_shells_windows_get_through) {
    struct Case {
        const char* label;
        const char* url;
        bool top_frame;
        const char* expected;
    };
    const std::string refused = "error Command app_language_set not allowed by ACL";
    for (auto c : {
             Case{"main", "http://localhost:47631/", true, "ok null"},
             Case{"main", "http://localhost:47631/you/settings?tab=1", true, "ok null"},
             Case{"widget-cat", "http://localhost:47631/desktop-widget.html?kind=cat", true, "ok null"},
             Case{"main", "http://localhost:47632/", true, refused.c_str()},
             Case{"main", "http://localhost/", true, refused.c_str()},
             Case{"main", "http://127.0.0.1:47631/", true, refused.c_str()},
             Case{"main", "https://localhost:47631/", true, refused.c_str()},
             Case{"main", "http://localhost:47631@example.com/", true, refused.c_str()},
             Case{"main", "http://localhost.example.com:47631/", true, refused.c_str()},
             Case{"main", "https://example.com/", true, refused.c_str()},
             Case{"main", "file:///tmp/index.html", true, refused.c_str()},
             Case{"main", "about:blank", true, refused.c_str()},
             Case{"main", "http://localhost:47631/", false, refused.c_str()},
             Case{"settings", "http://localhost:47631/", true, refused.c_str()},
             Case{"widget-", "http://localhost:47631/", true, "ok null"},
             Case{"mainwindow", "http://localhost:47631/", true, refused.c_str()},
         }) {
        SCOPED_TRACE(std::string(c.label) + " " + c.url + (c.top_frame ? "" : " (sub-frame)"));
        Shell shell;
        EXPECT_EQ(outcome(shell.call(c.label, c.url, "app_language_set", {{"language", "en"}},
                                     c.top_frame)),
                  c.expected);
    }
}

TEST(CommandBridge, argument_and_name_errors_name_the_command_and_key) {
    struct Case {
        const char* command;
        json args;
        const char* expected;
    };
    for (const auto& c : {
             Case{"app_language_set", json::object(),
                  "error command app_language_set missing required key language"},
             Case{"app_language_set", nullptr,
                  "error command app_language_set missing required key language"},
             Case{"app_language_set", {{"language", 5}},
                  "error invalid args `language` for command `app_language_set`: type must be "
                  "string, but is number"},
             Case{"app_language_set", {{"language", nullptr}},
                  "error invalid args `language` for command `app_language_set`: type must be "
                  "string, but is null"},
             Case{"app_language_set", {{"language", "de"}, {"extra", true}}, "ok null"},
             Case{"no_such_command", json::object(), "error Command no_such_command not found"},
             Case{"open_external", json::object(), "error command open_external missing required key url"},
         }) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        Shell shell;
        EXPECT_EQ(outcome(shell.call("main", app_page, c.command, c.args)), c.expected);
    }
}

TEST(CommandBridge, a_widget_page_may_not_read_or_change_the_users_secrets) {
    Shell shell;
    const std::string widget_page = "http://localhost:47631/desktop-widget.html?kind=cat";
    EXPECT_EQ(outcome(shell.call("main", app_page, "secure_items_load")), "ok {}");
    for (const char* command : {"secure_items_load", "secure_item_set", "secure_item_remove"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(outcome(shell.call("widget-cat", widget_page, command,
                                     {{"name", "whiskly.session"}, {"value", "x"}})),
                  "error Command " + std::string(command) + " not allowed by ACL");
    }
    // Everything the widget page needs is still there.
    EXPECT_EQ(outcome(shell.call("widget-cat", widget_page, "app_language_set", {{"language", "en"}})),
              "ok null");
}

TEST(CommandBridge, a_foreign_page_learns_nothing_about_which_commands_exist) {
    Shell shell;
    EXPECT_EQ(outcome(shell.call("main", "https://example.com/", "no_such_command")),
              "error Command no_such_command not allowed by ACL");
}

TEST(CommandBridge, a_deny_permission_wins_over_an_allow) {
    Shell shell;
    ASSERT_TRUE(shell.app->add_capability(
        {.identifier = "no-language",
         .remote_urls = {"http://localhost:47631/*"},
         .windows = {"main"},
         .permissions = {"deny-app-language-set"}}));
    EXPECT_EQ(outcome(shell.call("main", app_page, "app_language_set", {{"language", "de"}})),
              "error Command app_language_set not allowed by ACL");
    EXPECT_EQ(outcome(shell.call("widget-cat", app_page, "app_language_set", {{"language", "de"}})),
              "ok null");
}

TEST(CommandBridge, events_reach_only_pages_that_listen_and_only_their_window_when_targeted) {
    Shell shell;
    ASSERT_EQ(outcome(shell.call("main", app_page, "plugin:event|listen",
                                 {{"event", "menu-bar-action"}, {"handler", 7}})),
              "ok 7");
    ASSERT_EQ(outcome(shell.call("widget-cat", app_page, "plugin:event|listen",
                                 {{"event", "desktop-widget-link"}, {"handler", 1}})),
              "ok 1");

    shell.app->emit("menu-bar-action", "focus.pause");
    shell.app->emit_to("main", "desktop-widget-link", "whiskly://habits");
    shell.backend.pump();

    EXPECT_THAT(shell.backend.window("main")->scripts(),
                ::testing::ElementsAre(HasSubstr(R"(__deliver("menu-bar-action","focus.pause"))")));
    EXPECT_TRUE(shell.backend.window("widget-cat")->scripts().empty())
        << "a targeted event goes to its window only, and only to listeners";

    ASSERT_EQ(outcome(shell.call("main", app_page, "plugin:event|unlisten",
                                 {{"event", "menu-bar-action"}, {"eventId", 7}})),
              "ok null");
    shell.app->emit("menu-bar-action", "focus.pause");
    shell.backend.pump();
    EXPECT_EQ(shell.backend.window("main")->scripts().size(), 1u) << "nothing after unlisten";
}

TEST(CommandBridge, a_new_page_in_a_window_starts_without_the_old_pages_subscriptions) {
    Shell shell;
    ASSERT_TRUE(shell.call("main", app_page, "plugin:event|listen",
                           {{"event", "menu-bar-action"}, {"handler", 1}}));
    auto* main = shell.backend.window("main");
    shell.app->dispatch_window_event(*main, window_event::Navigated{"https://example.com/"});
    shell.app->emit("menu-bar-action", "secret");
    shell.backend.pump();
    EXPECT_TRUE(main->scripts().empty());
}

TEST(CommandBridge, a_page_can_only_drag_its_own_window) {
    Shell shell;
    EXPECT_EQ(outcome(shell.call("widget-cat", app_page, "plugin:window|start_dragging",
                                 {{"label", "widget-cat"}})),
              "ok null");
    EXPECT_EQ(outcome(shell.call("widget-cat", app_page, "plugin:window|start_dragging",
                                 {{"label", "main"}})),
              "error window not found");
    EXPECT_EQ(outcome(shell.call("main", "https://example.com/", "plugin:window|start_dragging",
                                 {{"label", "main"}})),
              "error Command plugin:window|start_dragging not allowed by ACL");
    EXPECT_THAT(shell.backend.calls(), ::testing::Contains("start_dragging widget-cat"));
    EXPECT_THAT(shell.backend.calls(), ::testing::Not(::testing::Contains("start_dragging main")));
}

TEST(Permissions, every_shell_command_has_an_allow_and_a_deny_and_the_app_capability_grants_all) {
    auto capability = permissions::localhost_app(47630);
    EXPECT_EQ(capability.identifier, "localhost-app");
    EXPECT_EQ(capability.remote_urls, std::vector<std::string>{"http://localhost:47630/*"});
    EXPECT_EQ(capability.windows, (std::vector<std::string>{"main", "widget-*"}));
    EXPECT_EQ(capability.permissions,
              (std::vector<std::string>{
                  "core:default", "core:window:allow-start-dragging", "allow-menu-bar-update",
                  "allow-app-language-set", "allow-desktop-widgets-set",
                  "allow-desktop-widgets-payload-set", "allow-desktop-widget-payload",
                  "allow-desktop-widget-open", "allow-discord-presence-set", "allow-ota-check",
                  "allow-ota-download", "allow-ota-apply", "allow-ota-boot-ok", "allow-ota-running",
                  "allow-native-update-check", "allow-native-update-download",
                  "allow-native-update-install", "allow-open-external"}));
    // The commands that hand out the session token, and "Open at login", reach the main window only.
    auto main_only = permissions::localhost_main(47630);
    EXPECT_EQ(main_only.windows, std::vector<std::string>{"main"});
    EXPECT_EQ(main_only.remote_urls, std::vector<std::string>{"http://localhost:47630/*"});
    EXPECT_EQ(main_only.permissions,
              (std::vector<std::string>{"allow-secure-items-load", "allow-secure-item-set",
                                        "allow-secure-item-remove", "allow-autostart-get",
                                        "allow-autostart-set"}));
    EXPECT_EQ(permissions::deny_name("desktop_widgets_payload_set"),
              "deny-desktop-widgets-payload-set");
}

TEST(PageBridge, each_document_gets_an_unguessable_token_baked_into_its_script) {
    auto a = new_bridge_token(), b = new_bridge_token();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 48u);
    auto script = page_bridge_script(a, "http://localhost:47631", "widget-cat");
    EXPECT_THAT(script, HasSubstr('"' + a + '"'));
    EXPECT_THAT(script, HasSubstr("handlers[\"whiskly\"]"));
    EXPECT_THAT(script, HasSubstr("window.top !== window"));
    EXPECT_THAT(script, HasSubstr("location.origin !== \"http://localhost:47631\""));
    EXPECT_THAT(script, HasSubstr("label: \"widget-cat\""));
    // Values are script literals, whatever they hold.
    EXPECT_THAT(page_bridge_script(a, "http://x\"+alert(1)+\"", "main"),
                HasSubstr("location.origin !== \"http://x\\\"+alert(1)+\\\"\""));
}

TEST(PageBridge, a_token_is_accepted_only_while_the_document_it_was_made_for_is_shown) {
    // Steps: "renew" (a navigation may start), "replace" (a new document took
    // over). Token i is the one `next` gave after step i (0: before any);
    // `accepted` lists those that must pass at the end, all others must not.
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        std::vector<size_t> accepted; // indices into the `next` seen after each step
    };
    for (const auto& c : std::vector<Case>{
             {"the first document", {"renew", "replace"}, {0, 1}},
             {"after a navigation the old document's token is worthless",
              {"renew", "replace", "renew", "replace"}, {2, 3}},
             {"a navigation under way leaves the shown document its token",
              {"renew", "replace", "renew"}, {0, 1}},
             {"a navigation given up leaves the shown document its token",
              {"renew", "replace", "renew", "renew"}, {0, 1}},
             {"a document made while a sub-frame navigated gets through",
              {"renew", "replace", "renew", "renew", "replace"}, {2, 3, 4}},
             {"a document that came without a navigation decision gets through",
              {"renew", "replace", "replace"}, {2}},
         }) {
        SCOPED_TRACE(c.what);
        BridgeTokens tokens;
        std::vector<std::string> seen{tokens.next()};
        for (const auto& step : c.steps) {
            if (step == "renew")
                tokens.renew();
            else
                tokens.replaced();
            seen.push_back(tokens.next());
        }
        for (size_t i = 0; i < seen.size(); ++i) {
            bool expected = std::ranges::find(c.accepted, i) != c.accepted.end();
            EXPECT_EQ(tokens.accepts(seen[i]), expected) << "token " << i;
        }
        EXPECT_FALSE(tokens.accepts(""));
        EXPECT_FALSE(tokens.accepts(new_bridge_token()));
    }
}

TEST(UrlPatterns, an_origin_is_written_as_pages_see_it) {
    struct Case {
        const char* url;
        const char* origin;
    };
    for (auto c : {Case{"http://localhost:47630", "http://localhost:47630"},
                   Case{"http://LocalHost:47630/a/b?c#d", "http://localhost:47630"},
                   Case{"http://localhost:80/", "http://localhost"},
                   Case{"https://example.com:443/x", "https://example.com"},
                   Case{"https://example.com:8443/x", "https://example.com:8443"},
                   Case{"file:///tmp/page.html", ""},
                   Case{"about:blank", ""},
                   Case{"http://user@localhost:47630/", ""},
                   Case{"", ""}}) {
        EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
    }
}

TEST(UrlPatterns, compare_origins_exactly_and_paths_by_glob) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    for (auto c : {Case{"http://localhost:1/*", "http://localhost:1/", true},
                   Case{"http://localhost:1/*", "http://LOCALHOST:1/a/b", true},
                   Case{"http://localhost:1/*", "http://localhost:1", true},
                   Case{"http://localhost:1/*", "http://localhost:11/", false},
                   Case{"http://localhost:1/*", "http://localhost:1@evil/", false},
                   Case{"http://localhost:1/*", "http://localhost/", false},
                   Case{"http://localhost:80/*", "http://localhost/", true},
                   Case{"http://localhost:1/app/*", "http://localhost:1/other", false},
                   Case{"http://localhost:1/*", "not a url", false}}) {
        EXPECT_EQ(url_matches(c.pattern, c.url), c.matches) << c.pattern << " vs " << c.url;
    }
}
