/*
 * Turns a page's call into a call on one of the shell's modules and replies with the outcome.
 * dispatch looks the command up by name in the table from registered(), where an entry pairs a
 * handler with the thread it runs on, and run_handler calls that handler and turns an exception
 * into an error. A handler reads its arguments first and returns the first read error before its
 * module is touched. The separate list of names feeds the permission code, so a new command needs
 * an entry in both places.
 */
#include "lib/commands.hpp"

#include "desktop_widgets/desktop_widgets.hpp"
#include "discord_presence/discord_presence.hpp"
#include "lib/autostart.hpp"
#include "language/language.hpp"
#include "menu_bar/menu_bar.hpp"
#include "native_update/native_update.hpp"
#include "ota/ota.hpp"
#include "secure_items/secure_items.hpp"

#include <algorithm>
#include <array>

namespace whiskly::commands {

namespace {

// shell_permissions() builds its allow and deny pairs from this list, so a command that is only in
// the table below has no permission a page could be granted. The array size is written out: one
// name too many fails to compile, but one too few leaves an empty name at the end, which would
// still get a pair of permissions.
constexpr std::array<std::string_view, 21> names = {
    "menu_bar_update",        "app_language_set",      "desktop_widgets_set",
    "desktop_widgets_payload_set", "desktop_widget_payload", "desktop_widget_open",
    "discord_presence_set",   "ota_check",             "ota_download",
    "ota_apply",              "ota_boot_ok",           "ota_running",
    "native_update_check",    "native_update_download", "native_update_install",
    "open_external",
    "secure_items_load",      "secure_item_set",       "secure_item_remove",
    "autostart_get",          "autostart_set",
};

// Adapts module calls that yield only success or failure to the handler signature: an error passes
// through unchanged, and success becomes JSON null.
platform::Result<nlohmann::json> nothing(platform::Status status) {
    if (!status)
        return std::unexpected(status.error());
    return nlohmann::json();
}

const std::vector<Command>& registered() {
    // Built once, on the first call, and kept for the life of the process, so the reference handed
    // out stays valid. Handlers with both an error return and a value return spell out their
    // return type, because a lambda cannot deduce one type from two different ones.
    static const std::vector<Command> commands = {
        {"menu_bar_update", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto state = args.get<menu_bar::MenuBarState>("state");
             if (!state)
                 return std::unexpected(state.error());
             return nothing(menu_bar::menu_bar_update(app, std::move(*state)));
         }},
        {"app_language_set", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto language = args.get<std::string>("language");
             if (!language)
                 return std::unexpected(language.error());
             return nothing(language::app_language_set(app, *language));
         }},
        // The widget commands touch windows or only a stored value: all on the loop.
        {"desktop_widgets_set", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto kinds = args.get<std::vector<std::string>>("kinds");
             if (!kinds)
                 return std::unexpected(kinds.error());
             return nothing(desktop_widgets::desktop_widgets_set(app, *kinds));
         }},
        {"desktop_widgets_payload_set", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto payload = args.get_json("payload");
             if (!payload)
                 return std::unexpected(payload.error());
             // This call gives no status to pass through nothing(), so the null reply is made by
             // hand. The only failure a page sees as a returned error is an unreadable payload.
             desktop_widgets::desktop_widgets_payload_set(app, std::move(*payload));
             return nlohmann::json();
         }},
        {"desktop_widget_payload", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs&) -> platform::Result<nlohmann::json> {
             return desktop_widgets::desktop_widget_payload(app);
         }},
        {"desktop_widget_open", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto link = args.get<std::string>("link");
             if (!link)
                 return std::unexpected(link.error());
             desktop_widgets::desktop_widget_open(app, *link);
             return nlohmann::json();
         }},
        // Only enqueues: the worker thread does all the talking to the client.
        {"discord_presence_set", RunsOn::MainThread,
         [](platform::App&, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto presence = args.get_nullable<discord_presence::Presence>("presence");
             if (!presence)
                 return std::unexpected(presence.error());
             return nothing(discord_presence::discord_presence_set(std::move(*presence)));
         }},
        // Over-the-air updates wait on the network and the disk, so all but the
        // lookup of the running bundle stay off the loop.
        {"ota_check", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs&) -> platform::Result<nlohmann::json> {
             // The Ota object is managed by setup() before the pages are granted any command, so
             // the lookup finds it. Worker commands can overlap, and ota_running reads the same
             // object from the event loop, so its methods have to cope with concurrent calls.
             return ota::ota_check(app.state<ota::Ota>());
         }},
        {"ota_download", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs&) -> platform::Result<nlohmann::json> {
             return ota::ota_download(app.state<ota::Ota>(), app.embedded());
         }},
        {"ota_apply", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs&) {
             return nothing(app.state<ota::Ota>().apply());
         }},
        {"ota_boot_ok", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs&) {
             return nothing(app.state<ota::Ota>().boot_ok());
         }},
        {"ota_running", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs&) -> platform::Result<nlohmann::json> {
             // With no running update the reply is null rather than an object. Otherwise both keys
             // are present, and a missing number is sent as null: id "a1" without a number gives
             // {"id": "a1", "number": null}.
             auto running = app.state<ota::Ota>().running_update();
             if (!running)
                 return nlohmann::json();
             return nlohmann::json{{"id", running->id},
                                   {"number", running->number ? nlohmann::json(*running->number)
                                                              : nlohmann::json()}};
         }},
        // Check and download wait on the network, so they stay off the loop;
        // install ends the process on success, from the loop.
        {"native_update_check", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs&) {
             // This state, unlike Ota, is handed to the builder in run_on, before the application
             // is built.
             return native_update::native_update_check(app.state<native_update::NativeUpdate>());
         }},
        {"native_update_download", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs&) {
             return nothing(native_update::native_update_download(
                 app, app.state<native_update::NativeUpdate>()));
         }},
        {"native_update_install", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs&) {
             return nothing(native_update::native_update_install(
                 app, app.state<native_update::NativeUpdate>()));
         }},
        {"open_external", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto url = args.get<std::string>("url");
             if (!url)
                 return std::unexpected(url.error());
             return nothing(native_update::open_external(app, *url));
         }},
        // "Open at login": one small file in the user's autostart folder.
        {"autostart_get", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs&) -> platform::Result<nlohmann::json> {
             auto enabled = autostart::autostart_get(app);
             // This tests whether the lookup failed, not whether the setting is on; the setting
             // itself is the dereferenced value below.
             if (!enabled)
                 return std::unexpected(enabled.error());
             return *enabled;
         }},
        {"autostart_set", RunsOn::MainThread,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto enabled = args.get<bool>("enabled");
             // Only an unreadable argument stops here. A page that sends false passes this check,
             // and the false reaches autostart_set through the dereference.
             if (!enabled)
                 return std::unexpected(enabled.error());
             return nothing(autostart::autostart_set(app, *enabled));
         }},
        // The secret store may block (a keyring prompt), so these stay off the loop.
        {"secure_items_load", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs&) { return secure_items::load(app); }},
        {"secure_item_set", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             auto name = args.get<std::string>("name");
             if (!name)
                 return std::unexpected(name.error());
             // Both arguments are read before the store is called, so a missing value leaves the
             // stored item as it was. When both are unreadable, the error for the name is the one
             // reported.
             auto value = args.get<std::string>("value");
             if (!value)
                 return std::unexpected(value.error());
             return nothing(secure_items::set(app, *name, *value));
         }},
        {"secure_item_remove", RunsOn::WorkerPool,
         [](platform::App& app, const platform::CommandArgs& args) -> platform::Result<nlohmann::json> {
             // Pool jobs may finish in any order, so a page that sets and then removes the same
             // name has to wait for the first reply before it sends the second call.
             auto name = args.get<std::string>("name");
             if (!name)
                 return std::unexpected(name.error());
             return nothing(secure_items::remove(app, *name));
         }},
    };
    return commands;
}

// Handlers report failures as values; anything thrown is a bug in one
// command, answered as that command's failure instead of ending the shell.
platform::Result<nlohmann::json> run_handler(const Handler& handler, platform::App& app,
                                             const platform::Invocation& invocation) {
    // Lives only as long as this call, so a handler must take what it needs from the arguments
    // before it returns.
    platform::CommandArgs args(invocation.command, invocation.args);
    try {
        return handler(app, args);
    } catch (const std::exception& error) {
        // The command's name goes into the message, so an exception reading "bad state" thrown in
        // ota_apply is answered as "command ota_apply failed: bad state".
        return std::unexpected("command " + invocation.command + " failed: " + error.what());
    }
}

} // namespace

// The span views a constant with static storage, so callers may keep it.
std::span<const std::string_view> all_names() { return names; }

// Spelling must match the full list exactly: localhost_app() leaves out only exact matches, so a
// misspelt entry here would leave the real command granted to widget pages.
std::span<const std::string_view> main_window_only_names() {
    // The user's secrets, and whether the session starts the app at login:
    // a widget page has no use for either.
    static constexpr std::array<std::string_view, 5> main_only = {
        "secure_items_load", "secure_item_set", "secure_item_remove", "autostart_get",
        "autostart_set"};
    return main_only;
}

// Each path replies once: with the not-found error, directly after a main-thread handler, or from
// the worker job. A handler that runs on the main thread holds up the event loop until it returns,
// which is why slow commands are marked for the pool.
void dispatch(platform::App& app, platform::Invocation invocation) {
    const auto& commands = registered();
    // Compares whole names, case included, and scans the table in order, so if a name were listed
    // twice the first entry would win.
    auto found = std::ranges::find(commands, invocation.command, &Command::name);
    if (found == commands.end()) {
        invocation.reply(std::unexpected("Command " + invocation.command + " not found"));
        return;
    }
    if (found->runs_on == RunsOn::MainThread) {
        invocation.reply(run_handler(found->handler, app, invocation));
        return;
    }
    // The job outlives this function, so it owns the invocation and a copy of the handler. The app
    // is captured by reference and has to outlive the jobs in the pool. Nothing may use the
    // invocation here after the move.
    app.workers().post([&app, handler = found->handler, invocation = std::move(invocation)] {
        invocation.reply(run_handler(handler, app, invocation));
    });
}

} // namespace whiskly::commands
